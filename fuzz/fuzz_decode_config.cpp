// Fuzz target: config.json as the decoder reads it, strictly and as a stream.
#include <cstddef>
#include <cstdint>

#include "state/records.h"
#include "decode_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Filled in, so that fields the input leaves alone (or nulls) are seen to stay.
  ddns::state::Config seed;
  seed.AppId = "seed-id";
  seed.Domain = "example.test";
  seed.Loop = 3;
  seed.Sleep = -1;
  seed.Ipv4Host = "http://127.0.0.1:8080/";
  ddns::fuzz::checkDecode(data, size, seed,
                          [](const ddns::state::Config& a, const ddns::state::Config& b) { return a == b; });
  return 0;
}
