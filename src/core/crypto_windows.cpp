// Windows' CNG (bcrypt.dll), part of every Windows since Vista.

#include <windows.h>
#include <bcrypt.h>
#include <fmt/format.h>

#include <vector>

#include "core/crypto.h"

namespace vorna::crypto {

// A failed CNG call leaves the hash unusable; HexDigest then answers with an empty text, which
// never matches an expected digest.
struct Sha256::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = false;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  // The second call runs only if the first succeeded; otherwise hash stays null and the destructor
  // skips it.
  state_->ok = BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
               BCRYPT_SUCCESS(BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0));
}

Sha256::~Sha256() {
  // The hash goes before the provider it was created from.
  if (state_->hash) BCryptDestroyHash(state_->hash);
  if (state_->algorithm) BCryptCloseAlgorithmProvider(state_->algorithm, 0);
}

void Sha256::Update(std::string_view bytes) {
  while (state_->ok && !bytes.empty()) {
    // CNG takes a 32-bit length, so input is fed in pieces of at most 1 GiB: 2.5 GiB takes three
    // calls. A failed piece stops the loop.
    const ULONG n = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<ULONG>(bytes.size());
    auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
    state_->ok = BCRYPT_SUCCESS(BCryptHashData(state_->hash, data, n, 0));
    bytes.remove_prefix(n);
  }
}

std::string Sha256::HexDigest() {
  unsigned char md[32];
  if (!state_->ok || !BCRYPT_SUCCESS(BCryptFinishHash(state_->hash, md, sizeof md, 0))) return {};
  // A finished hash cannot be continued, so later updates do nothing and a second HexDigest
  // returns empty text.
  state_->ok = false;
  std::string hex;
  for (unsigned char b : md) hex += fmt::format("{:02x}", b);
  return hex;
}

Result<void> randomBytes(std::span<unsigned char> out) {
  // The system-preferred flag requires the null algorithm handle, so no provider has to be opened
  // here.
  if (!BCRYPT_SUCCESS(
          BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    return fail("no random source", ErrorKind::Unavailable);
  return {};
}

}  // namespace vorna::crypto
