#pragma once
// The sign-in state kept in auth.json: who this device is signed in as, where, when it last
// synchronised, and the user's preferences (which exist only while signed in).

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/secret_store.h"

namespace vorna::sync {

inline constexpr const char* kAuthFileName = "auth.json";

struct AuthState {
  std::string DeviceToken;  // bearer token of this device: a secret
  std::string DeviceID;     // random UUID, 36 characters
  std::string UserEmail;
  std::string Tier;        // "free", "fo", "captain" or another plan name
  std::string LastSyncAt;  // sync_at of the last completed synchronisation; empty before the first
  std::string APIURL;      // base URL of the cloud service this device is signed in to
  // Preferences, each left out of the file when empty.
  std::string SimBriefID;
  std::string XPlanePath;
  std::string IconStyle;
  std::string FontZoom;
  std::string ThemeMode;
  std::string AutoRecord;

  bool operator==(const AuthState&) const = default;
};

// auth.json's text: two-space indentation, keys in the order above, the token in the form
// `protectedToken` (the secret store's output; never the token itself where a protection exists).
std::string encodeAuthFile(const AuthState& state, std::string_view protectedToken);

// Decodes auth.json. The token comes back as stored (possibly in a protected form); the caller
// reveals it. Errors never quote the file's content, which holds the token.
Result<AuthState> decodeAuthFile(std::string_view text);

// Whether the connector records flights by itself: yes, unless a signed-in user's preference
// `auto_record` is exactly "false".
bool autoRecordEnabled(const std::optional<AuthState>& state);

// A random (version 4) UUID in lower-case hyphenated form.
std::string newUUID();

}  // namespace vorna::sync
