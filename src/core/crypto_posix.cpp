// OpenSSL's libcrypto, which every POSIX system this builds on carries.

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "core/crypto.h"

namespace vorna::crypto {

// The deleter frees the OpenSSL context together with State.
struct Sha256::State {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

Sha256::Sha256() : state_(std::make_unique<State>()) { EVP_DigestInit_ex(state_->ctx.get(), EVP_sha256(), nullptr); }

// Defined here because destroying the unique_ptr needs the complete State type.
Sha256::~Sha256() = default;

void Sha256::Update(std::string_view bytes) { EVP_DigestUpdate(state_->ctx.get(), bytes.data(), bytes.size()); }

// Finalising ends the running digest, hence the single call. SHA-256 yields 32 bytes, so the text
// has 64 characters.
std::string Sha256::HexDigest() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->ctx.get(), md, &length);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", md[i]);
  return hex;
}

Result<void> randomBytes(std::span<unsigned char> out) {
  // RAND_bytes reports success only with 1; its failures are 0 or -1.
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1)
    return fail("no random source", ErrorKind::Unavailable);
  return {};
}

}  // namespace vorna::crypto
