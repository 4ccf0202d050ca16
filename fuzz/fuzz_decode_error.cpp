// Fuzz target: the API's error body as the decoder reads it, strictly and as a
// stream.
#include <cstddef>
#include <cstdint>
#include <tuple>

#include "api/response.h"
#include "decode_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ddns::api::ErrorResponse seed;
  seed.RequestId = "seed-request";
  seed.Code = "Seed.Code";
  const auto same = [](const ddns::api::ErrorResponse& a, const ddns::api::ErrorResponse& b) {
    return std::tie(a.RequestId, a.HostId, a.Code, a.Message) ==
           std::tie(b.RequestId, b.HostId, b.Code, b.Message);
  };
  ddns::fuzz::checkDecode(data, size, seed, same);
  return 0;
}
