// Shared checks of the decode fuzz targets: one input goes through both decoder
// modes, and what the two modes promise about each other must hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fields/json_decode.h"

namespace ddns::fuzz {

// Ends the run loudly: libFuzzer and the replay both take an abort as a finding.
inline void require(bool ok, const char* property) {
  if (!ok) {
    std::fprintf(stderr, "fuzz property violated: %s\n", property);
    std::abort();
  }
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A read-only stream over `bytes`, which must outlive it. Null if the C library refuses.
inline File memoryFile(std::vector<char>& bytes) {
  static char none = 0;  // an empty input still needs a buffer to point at
  return File(bytes.empty() ? fmemopen(&none, 0, "r") : fmemopen(bytes.data(), bytes.size(), "r"));
}

// One past the last byte that is not JSON white space.
inline std::size_t endOfValue(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\n' ||
                     text[end - 1] == '\r')) {
    --end;
  }
  return end;
}

template <class T>
struct Decoded {
  T record;
  fields::DecodeResult result;
  bool ran = false;  // false: no stream could be opened over the input
};

// Decodes `data` into copies of `seed`, strictly and as a stream, and checks:
//  - a syntax error leaves the record exactly as it was;
//  - a text the strict decoder reads as one value (decoded, or only a kind
//    mismatch) reads the same as a stream: same error, same record; and when it
//    decoded, the stream stopped right after the value's last byte;
//  - the bytes the stream gives back are the start of the input, within the bound
//    (all it read, when it decoded).
// Returns the stream decode.
template <class T, class Same>
Decoded<T> checkDecode(const std::uint8_t* data, std::size_t size, const T& seed, Same same) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  T strict = seed;
  const fields::DecodeResult rs = fields::decodeStrict(text, strict);
  require(rs.error.has_value() || !rs.syntax, "strict: syntax flag without an error");
  if (rs.syntax) require(same(strict, seed), "strict: a syntax error changed the record");

  Decoded<T> out{seed, {}, false};
  std::vector<char> bytes(text.begin(), text.end());
  File file = memoryFile(bytes);
  if (!file) return out;
  out.ran = true;
  std::string given;
  out.result = fields::decodeStream(file.get(), "fuzz-input", out.record, &given);
  const fields::DecodeResult& rf = out.result;
  require(rf.error.has_value() || !rf.syntax, "stream: syntax flag without an error");
  // The bytes given back are those read: the start of the input, as it is.
  require(text.substr(0, given.size()) == given, "stream: the bytes given back are not the input's start");
  require(given.size() <= fields::kFileLimit, "stream: more bytes given back than the bound");
  if (rf.syntax) require(same(out.record, seed), "stream: a syntax error changed the record");

  if (!rs.syntax) {
    require(!rf.syntax, "stream: syntax error on a text the strict decoder read");
    require(rf.error == rs.error, "stream and strict disagree on the error");
    require(same(out.record, strict), "stream and strict decoded different records");
    if (!rf.error) {
      // The stream stops right after the value: past its last byte is white space only.
      const long at = std::ftell(file.get());
      require(at >= 0 && std::size_t(at) <= endOfValue(text), "stream read past the value");
      require(std::size_t(at) == endOfValue(text),
              "strict decode took a text with more than the value (bytes after where the stream stopped)");
      require(given.size() == std::size_t(at), "stream: the bytes given back are not the bytes read");
    }
  }
  return out;
}

}  // namespace ddns::fuzz
