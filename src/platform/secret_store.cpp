// The forms every platform shares, and the store that keeps a secret as it is.

#include <mutex>

#include "core/log.h"
#include "platform/secret_store.h"

namespace vorna::platform {

bool isProtectedForm(std::string_view stored) {
  return stored.starts_with(kDPAPIPrefix) || stored.starts_with(kSecretServicePrefix);
}

namespace {

class PlainStore final : public SecretStore {
 public:
  std::string_view Name() const override { return "none"; }
  bool Protects() const override { return false; }

  Result<std::string> Protect(std::string_view, std::string_view secret) override {
    warnOnce();
    return std::string(secret);
  }

  Result<std::string> Reveal(std::string_view stored) override {
    if (stored.starts_with(kDPAPIPrefix)) {
      return fail("the secret is protected by Windows data protection and cannot be read here", ErrorKind::Unavailable);
    }
    if (stored.starts_with(kSecretServicePrefix)) {
      return fail("the secret is kept by a Secret Service that is not available in this session",
                  ErrorKind::Unavailable);
    }
    warnOnce();
    return std::string(stored);
  }

  void Forget(std::string_view) override {}

 private:
  // One line per process: the user learns once why the token sits in an owner-only file.
  static void warnOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
      log::warning(
          "secret store: no per-user secret protection available; the device token is kept in auth.json, "
          "readable only by this user");
    });
  }
};

}  // namespace

std::shared_ptr<SecretStore> plainSecretStore() {
  static auto store = std::make_shared<PlainStore>();
  return store;
}

}  // namespace vorna::platform
