/*
 * Passes on crypto's random identifier, or its error with context added.
 */
#include "core/uuid.h"

#include "core/crypto.h"

namespace vorna {

Result<std::string> newUUID() {
  auto id = crypto::randomUuid();
  if (!id) return fail(wrap("generate flight id", id.error()));
  return id;
}

}  // namespace vorna
