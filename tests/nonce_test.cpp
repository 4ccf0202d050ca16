// The one-time request nonce.
#include "api/nonce.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>

namespace ddns::api {
namespace {

constexpr std::string_view kAlphabet =
    "_0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

void expectNonce(const std::string& s) {
  EXPECT_EQ(s.size(), 32u) << s;
  EXPECT_EQ(s.find_first_not_of(kAlphabet), std::string::npos) << s;
}

TEST(Nonce, ThirtyTwoFreshCharactersFromTheAlphabet) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string s = newNonce();
    expectNonce(s);
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Nonce, EachSecureByteModulo63) {
  // Byte values around the multiples of 63, where the wrap shows.
  const unsigned char fixed[32] = {0,   1,   10,  11,  36,  37,  62,  63,  64,  125, 126,
                                   127, 188, 189, 190, 251, 252, 253, 254, 255, 2,   3,
                                   4,   5,   6,   7,   8,   9,   12,  13,  14,  15};
  const std::string s = newNonce([&](unsigned char* buf, std::size_t n) {
    if (n != sizeof fixed) return false;
    std::memcpy(buf, fixed, n);
    return true;
  });
  EXPECT_EQ(s, "_09AZaz_0z_0z_0z_01212345678BCDE");
}

TEST(Nonce, FailingSecureSourceFallsBackToTheSeededGenerator) {
  int calls = 0;
  // Writes bytes but reports failure: they must not be used.
  const SecureRandomSource failing = [&](unsigned char* buf, std::size_t n) {
    ++calls;
    std::memset(buf, 0, n);
    return false;
  };
  const std::string first = newNonce(failing);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::string second = newNonce(failing);
  EXPECT_EQ(calls, 2);
  expectNonce(first);
  expectNonce(second);
  EXPECT_NE(first, std::string(32, '_'));
  // Seeded with the time in nanoseconds anew each time: later calls differ.
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace ddns::api
