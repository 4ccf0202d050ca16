#include "api/nonce.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <random>

namespace ddns::api {
namespace {

constexpr std::string_view kAlphabet =
    "_0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
static_assert(kAlphabet.size() == 63);
constexpr std::size_t kLength = 32;

// The kernel's CSPRNG, read directly: a nonce needs no generator of its own in the
// process. getrandom waits only until the kernel's pool is first seeded (early boot);
// requests of up to 256 bytes are never cut short, but a signal may interrupt it.
bool systemSecureSource(unsigned char* buf, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = getrandom(buf + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

// The general-purpose generator shared by the whole process; reseeded by each fallback.
std::mt19937_64& processGenerator() {
  static std::mt19937_64 generator;
  return generator;
}
std::mutex generatorMutex;

}  // namespace

std::string newNonce() { return newNonce(systemSecureSource); }

std::string newNonce(const SecureRandomSource& secureSource) {
  unsigned char bytes[kLength] = {};
  std::string out(kLength, '\0');
  if (secureSource && secureSource(bytes, kLength)) {
    for (std::size_t i = 0; i < kLength; ++i) out[i] = kAlphabet[bytes[i] % kAlphabet.size()];
    return out;
  }
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  std::lock_guard lock(generatorMutex);
  std::mt19937_64& generator = processGenerator();
  generator.seed(static_cast<std::uint64_t>(ns));
  for (char& c : out) c = kAlphabet[generator() % kAlphabet.size()];
  return out;
}

}  // namespace ddns::api
