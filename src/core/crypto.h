#pragma once
// SHA-256 and cryptographic random bytes from the system's own provider (OpenSSL's libcrypto on
// POSIX, CNG on Windows), and the version 4 UUIDs built from them.

#include <array>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"

namespace vorna::crypto {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::string_view bytes);
  // Lower-case hex of the digest of everything passed to update; call once.
  std::string HexDigest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Fills `out` from the system's cryptographic random source.
Result<void> randomBytes(std::span<unsigned char> out);

// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx" from 16 random bytes (version and variant bits set here).
std::string uuidFromBytes(std::array<unsigned char, 16> bytes);
Result<std::string> randomUuid();

}  // namespace vorna::crypto
