/*
 * Makes 32-character random strings from a 63-character alphabet. The bytes come from the given
 * source, RAND_bytes by default; if that source is empty or reports failure, a shared generator
 * seeded from the clock supplies the characters.
 */
#include "util/util.h"

#include <openssl/rand.h>

#include <chrono>
#include <climits>
#include <mutex>
#include <random>

namespace ddns::util {
namespace {

constexpr std::string_view kAlphabet =
    "_0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
static_assert(kAlphabet.size() == 63);
constexpr std::size_t kLength = 32;

bool systemSecureSource(unsigned char* buf, std::size_t n) {
  // RAND_bytes takes its length as an int, hence the range test, and only a result of 1 is
  // success.
  return n <= std::size_t(INT_MAX) && RAND_bytes(buf, static_cast<int>(n)) == 1;
}

// The general-purpose generator shared by the whole process; reseeded by each fallback.
std::mt19937_64& processGenerator() {
  static std::mt19937_64 generator;
  return generator;
}
std::mutex generatorMutex;

}  // namespace

std::string CreateRandomString() { return CreateRandomString(systemSecureSource); }

std::string CreateRandomString(const SecureRandomSource& secureSource) {
  unsigned char bytes[kLength] = {};
  std::string out(kLength, '\0');
  if (secureSource && secureSource(bytes, kLength)) {
    // The remainder keeps the index within the alphabet: byte 64 gives 1, the character '0'.
    for (std::size_t i = 0; i < kLength; ++i) out[i] = kAlphabet[bytes[i] % kAlphabet.size()];
    return out;
  }
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // Held until the return, so no other thread can reseed the generator midway through a string.
  std::lock_guard lock(generatorMutex);
  std::mt19937_64& generator = processGenerator();
  generator.seed(static_cast<std::uint64_t>(ns));
  for (char& c : out) c = kAlphabet[generator() % kAlphabet.size()];
  return out;
}

}  // namespace ddns::util
