// Windows: the user's data protection (DPAPI). The blob can be opened only by the same user on
// the same machine; the file keeps it as Base64 behind the "dpapi:" prefix.

#include <windows.h>
#include <dpapi.h>
#include <wincrypt.h>

#include <string>
#include <vector>

#include "platform/secret_store.h"

namespace vorna::platform {

namespace {

// Not a secret: it only keeps other programs' DPAPI blobs of this user from being mistaken for ours.
constexpr char kEntropy[] = "vornalog-device-token";

// Call it straight after the failing function, since a later system call may replace the error
// code.
std::string lastErrorText(const char* what) {
  return std::string(what) + " failed: error " + std::to_string(GetLastError());
}

// The sizing call counts the terminating null, the writing call does not, so the final resize
// trims it: 3 bytes give chars = 5, then 4. NOCRLF keeps the text on one line.
Result<std::string> toBase64(const BYTE* data, DWORD size) {
  DWORD chars = 0;
  if (!CryptBinaryToStringA(data, size, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, nullptr, &chars)) {
    return fail(lastErrorText("CryptBinaryToStringA"), ErrorKind::Io);
  }
  std::string out(chars, '\0');
  if (!CryptBinaryToStringA(data, size, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, out.data(), &chars)) {
    return fail(lastErrorText("CryptBinaryToStringA"), ErrorKind::Io);
  }
  out.resize(chars);
  return out;
}

// Sizes first, then decodes. Malformed text is reported as Invalid, unlike the Io errors of
// encoding.
Result<std::vector<BYTE>> fromBase64(std::string_view text) {
  DWORD size = 0;
  if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64, nullptr, &size, nullptr,
                            nullptr)) {
    return fail("protected secret is not valid Base64", ErrorKind::Invalid);
  }
  std::vector<BYTE> out(size);
  if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64, out.data(), &size,
                            nullptr, nullptr)) {
    return fail("protected secret is not valid Base64", ErrorKind::Invalid);
  }
  out.resize(size);
  return out;
}

// Keeps the whole encrypted secret inside the stored text, with nothing on the side. That is why
// Protect can ignore its key: secrets of different devices cannot replace one another here.
class DPAPIStore final : public SecretStore {
 public:
  std::string_view Name() const override { return "dpapi"; }
  bool Protects() const override { return true; }

  Result<std::string> Protect(std::string_view, std::string_view secret) override {
    // The API wants non-const pointers but only reads the input, hence the const_cast.
    DATA_BLOB in{static_cast<DWORD>(secret.size()), reinterpret_cast<BYTE*>(const_cast<char*>(secret.data()))};
    // Leaves out the terminating null: 21 bytes of the 22. Reveal must pass the very same bytes,
    // or decryption fails.
    DATA_BLOB entropy{sizeof(kEntropy) - 1, reinterpret_cast<BYTE*>(const_cast<char*>(kEntropy))};
    DATA_BLOB out{};
    // With UI forbidden, a call that would need a prompt fails instead of waiting for the user.
    if (!CryptProtectData(&in, L"Vornalog device token", &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
      return fail(lastErrorText("CryptProtectData"), ErrorKind::Io);
    }
    auto text = toBase64(out.pbData, out.cbData);
    // Freed before text is checked, so a failed encoding does not leak the blob.
    LocalFree(out.pbData);
    if (!text) return fail(text.error());
    return std::string(kDPAPIPrefix) + *text;
  }

  Result<std::string> Reveal(std::string_view stored) override {
    // Text without this prefix goes to the plain store, which returns a plain secret unchanged and
    // refuses one held by a Secret Service.
    if (!stored.starts_with(kDPAPIPrefix)) return plainSecretStore()->Reveal(stored);
    auto blob = fromBase64(stored.substr(kDPAPIPrefix.size()));
    if (!blob) return fail(blob.error());
    DATA_BLOB in{static_cast<DWORD>(blob->size()), blob->data()};
    DATA_BLOB entropy{sizeof(kEntropy) - 1, reinterpret_cast<BYTE*>(const_cast<char*>(kEntropy))};
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
      return fail(lastErrorText("CryptUnprotectData"), ErrorKind::Invalid);
    }
    std::string secret(reinterpret_cast<const char*>(out.pbData), out.cbData);
    // LocalFree does not clear memory, so the decrypted bytes are wiped first.
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return secret;
  }

  // The stored text is all there is, so discarding it is enough.
  void Forget(std::string_view) override {}
};

}  // namespace

// The static is initialised once, even with several threads calling, and every caller shares that
// store.
std::shared_ptr<SecretStore> systemSecretStore() {
  static auto store = std::make_shared<DPAPIStore>();
  return store;
}

}  // namespace vorna::platform
