// One-time request nonces.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace ddns::api {

// Fills `n` bytes at `buf` from a cryptographically secure source; false on failure.
using SecureRandomSource = std::function<bool(unsigned char* buf, std::size_t n)>;

// 32 characters from "_0-9A-Za-z" (63 characters): byte b of the kernel's secure
// random source (getrandom) gives the character at b mod 63. When the source fails, a
// process-wide pseudo-random generator is seeded with the current time in ns
// since the epoch and each character is the one at r mod 63 of its next output.
std::string newNonce();

// The same with another secure source (tests make it fail or fix its bytes).
std::string newNonce(const SecureRandomSource& secureSource);

}  // namespace ddns::api
