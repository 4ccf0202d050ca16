// Fuzz target: database.json as the decoder reads it, strictly and as a stream;
// and whatever a stream decode yields, the writer's text of it reads back as
// the very same record.
#include <cstddef>
#include <cstdint>
#include <string>

#include "state/records.h"
#include "state/state_file.h"
#include "decode_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ddns::state::Database seed;
  seed.Ipv4 = "192.0.2.1";
  seed.Ipv6RecordId = "seed-record";
  seed.LastTime = "2024-01-02 03:04:05";
  const auto same = [](const ddns::state::Database& a, const ddns::state::Database& b) { return a == b; };
  const auto decoded = ddns::fuzz::checkDecode(data, size, seed, same);
  if (!decoded.ran || !decoded.result) return 0;

  const std::string text = ddns::state::databaseJsonText(decoded.record);
  ddns::state::Database back;
  const ddns::fields::DecodeResult r = ddns::fields::decodeStrict(text, back);
  ddns::fuzz::require(bool(r), "the written database text does not decode");
  ddns::fuzz::require(back == decoded.record, "the written database text decodes to another record");
  return 0;
}
