// Linux: the freedesktop Secret Service (GNOME Keyring, KWallet, KeePassXC...) through libsecret,
// when one answers on the session bus; otherwise the plain store with its one warning.

#include <libsecret/secret.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stop_token>
#include <thread>

#include "core/log.h"
#include "platform/secret_store.h"

namespace vorna::platform {

namespace {

using namespace std::chrono_literals;

// Every call to the service is bounded: a bus that is present but slow must not stall start-up or
// a sign-in.
constexpr auto kCallLimit = 5s;

const SecretSchema* schema() {
  static const SecretSchema s = {"org.vornalog.DeviceToken",
                                 SECRET_SCHEMA_NONE,
                                 {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

constexpr const char* kApplication = "vornalog";

// Runs fn(cancellable) and cancels it when it takes longer than kCallLimit.
template <typename F>
auto bounded(F&& fn) {
  GCancellable* cancel = g_cancellable_new();
  std::mutex mu;
  std::condition_variable_any cv;
  std::jthread watchdog([&](std::stop_token stop) {
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, stop, kCallLimit, [] { return false; })) {
      if (!stop.stop_requested()) g_cancellable_cancel(cancel);
    }
  });
  auto result = fn(cancel);
  watchdog.request_stop();
  watchdog.join();
  g_object_unref(cancel);
  return result;
}

Error takeError(GError* err, std::string_view what) {
  std::string text = std::string(what) + ": " + (err && err->message ? err->message : "unknown error");
  if (err) g_error_free(err);
  return Error(std::move(text), ErrorKind::Unavailable);
}

class SecretServiceStore final : public SecretStore {
 public:
  std::string_view Name() const override { return "secret-service"; }
  bool Protects() const override { return true; }

  Result<std::string> Protect(std::string_view key, std::string_view secret) override {
    const std::string k(key), s(secret);
    GError* err = nullptr;
    const gboolean ok = bounded([&](GCancellable* c) {
      return secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Vornalog device token", s.c_str(), c,
                                        &err, "application", kApplication, "key", k.c_str(), nullptr);
    });
    if (!ok) {
      // A locked or refusing keyring must not cost the sign-in: keep the owner-only file form.
      log::warning("secret store: the Secret Service did not take the secret",
                   {{"error", takeError(err, "store secret").message}});
      return plainSecretStore()->Protect(key, secret);
    }
    return std::string(kSecretServicePrefix) + k;
  }

  Result<std::string> Reveal(std::string_view stored) override {
    if (!stored.starts_with(kSecretServicePrefix)) return plainSecretStore()->Reveal(stored);
    const std::string k(stored.substr(kSecretServicePrefix.size()));
    GError* err = nullptr;
    gchar* found = bounded([&](GCancellable* c) {
      return secret_password_lookup_sync(schema(), c, &err, "application", kApplication, "key", k.c_str(), nullptr);
    });
    if (err) return fail(takeError(err, "read secret from the Secret Service"));
    if (!found) return fail("the Secret Service holds no secret for this device", ErrorKind::NotFound);
    std::string secret(found);
    secret_password_free(found);
    return secret;
  }

  void Forget(std::string_view stored) override {
    if (!stored.starts_with(kSecretServicePrefix)) return;
    const std::string k(stored.substr(kSecretServicePrefix.size()));
    GError* err = nullptr;
    bounded([&](GCancellable* c) {
      return secret_password_clear_sync(schema(), c, &err, "application", kApplication, "key", k.c_str(), nullptr);
    });
    if (err) g_error_free(err);
  }
};

// A service answers when a lookup of a key nobody uses completes without an error. Without a
// session bus address libsecret would try to start one through X11, so that case is not tried.
bool serviceAnswers() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) return false;
  GError* err = nullptr;
  gchar* found = bounded([&](GCancellable* c) {
    return secret_password_lookup_sync(schema(), c, &err, "application", kApplication, "key", "availability-probe",
                                       nullptr);
  });
  if (found) secret_password_free(found);
  if (err) {
    log::debug("secret store: Secret Service unavailable", {{"error", std::string(err->message)}});
    g_error_free(err);
    return false;
  }
  return true;
}

}  // namespace

std::shared_ptr<SecretStore> systemSecretStore() {
  static std::shared_ptr<SecretStore> store = []() -> std::shared_ptr<SecretStore> {
    if (serviceAnswers()) return std::make_shared<SecretServiceStore>();
    return plainSecretStore();
  }();
  return store;
}

}  // namespace vorna::platform
