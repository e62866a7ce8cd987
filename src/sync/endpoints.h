#pragma once
// The cloud account's web endpoints ("/api/auth/…", "/api/sync/…") and the view of the sign-in
// state the pages read their preferences through.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "sync/client.h"
#include "web/access.h"
#include "web/server.h"

namespace vorna::sync {

using Routes = web::Routes;

// Adds the six account routes. `client` may be null (no sync client: the endpoints say so).
void addRoutes(Routes& routes, std::shared_ptr<Client> client);

// The preferences kept with the sign-in state: none while signed out, and writes that store
// nothing then.
std::shared_ptr<web::SyncAccess> preferencesAccess(std::shared_ptr<Client> client);

}  // namespace vorna::sync
