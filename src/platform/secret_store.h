#pragma once
// Per-user protection of a secret kept at rest (the device's bearer token for the cloud service).
//
// The file that holds the secret stores, in its place, the text Protect returns:
//   - Windows: "dpapi:" + Base64 of the data-protection blob (readable only by this user);
//   - Linux with a Secret Service on the session bus: "secret-service:" + a key, the secret itself
//     living in the user's keyring;
//   - elsewhere: the secret as it is. The file's owner-only mode is then its only protection, and
//     one warning says so.
// Reveal accepts every form, including a plain secret written by an older version, so a file can
// be read back wherever it was written (and re-protected at its next save).

#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

namespace vorna::platform {

inline constexpr std::string_view kDPAPIPrefix = "dpapi:";
inline constexpr std::string_view kSecretServicePrefix = "secret-service:";

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // "dpapi", "secret-service" or "none"; for log lines.
  virtual std::string_view Name() const = 0;
  // True when Protect keeps the secret out of the file.
  virtual bool Protects() const = 0;

  // The text to store in place of `secret`. `key` tells secrets of different devices or data
  // folders apart; protecting again under the same key replaces the earlier secret.
  virtual Result<std::string> Protect(std::string_view key, std::string_view secret) = 0;
  // The secret behind stored text; text in no protected form is returned as it is.
  virtual Result<std::string> Reveal(std::string_view stored) = 0;
  // Drops what Protect kept outside the file; nothing to do for the other forms.
  virtual void Forget(std::string_view stored) = 0;
};

// True when `stored` is in one of the protected forms above (of any platform).
bool isProtectedForm(std::string_view stored);

// The platform's store, chosen once per process. On Linux the Secret Service is asked with a time
// limit, so a session bus without one never delays start-up for long.
std::shared_ptr<SecretStore> systemSecretStore();

// The store that keeps secrets as they are, for platforms and sessions without protection.
std::shared_ptr<SecretStore> plainSecretStore();

}  // namespace vorna::platform
