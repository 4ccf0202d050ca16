// Fuzz target: the printer of outside texts. Its output holds no control character
// in any form a terminal acts on, and it is unambiguous: reading the escapes back
// gives the input (or, for a cut text, the start of it).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "decode_check.h"
#include "util/printable.h"

namespace {

using ddns::fuzz::require;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void appendUtf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += char(code);
  } else if (code < 0x800) {
    out += char(0xC0 | (code >> 6));
    out += char(0x80 | (code & 0x3F));
  } else {
    out += char(0xE0 | (code >> 12));
    out += char(0x80 | ((code >> 6) & 0x3F));
    out += char(0x80 | (code & 0x3F));
  }
}

// The input that `shown` stands for; every escape must be well formed.
std::string unescape(std::string_view shown) {
  std::string out;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] != '\\') {
      out += shown[i];
      continue;
    }
    require(i + 1 < shown.size(), "a lone backslash at the end");
    const char kind = shown[++i];
    if (kind == '\\') {
      out += '\\';
    } else {
      const std::size_t digits = kind == 'x' ? 2 : kind == 'u' ? 4 : 0;
      require(digits > 0 && i + digits < shown.size(), "an unknown or short escape");
      unsigned code = 0;
      for (std::size_t k = 1; k <= digits; ++k) {
        const int v = hexValue(shown[i + k]);
        require(v >= 0, "a bad hex digit in an escape");
        code = code * 16 + unsigned(v);
      }
      i += digits;
      if (kind == 'x') out += char(code);
      else appendUtf8(out, code);
    }
  }
  return out;
}

// Printable ASCII and whole, well-formed UTF-8 characters only: no C0 control, DEL,
// stray or missing continuation byte, overlong form or surrogate, and none of the code
// points a terminal acts on or that reorder or break the line (C1 controls, U+2028 and
// U+2029, the bidirectional embeddings and overrides U+202A-U+202E and isolates
// U+2066-U+2069). The decoding here is written out on its own, so that it does not
// share a fault with the printer's.
void requireNoControls(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      require(c >= 0x20 && c != 0x7F, "a C0 control or DEL in the output");
      continue;
    }
    std::size_t n = 0;
    unsigned code = 0;
    if ((c & 0xE0) == 0xC0) n = 2, code = c & 0x1Fu;
    else if ((c & 0xF0) == 0xE0) n = 3, code = c & 0x0Fu;
    else if ((c & 0xF8) == 0xF0) n = 4, code = c & 0x07u;
    require(n > 0 && i + n <= s.size(), "a stray byte in the output");
    for (std::size_t k = 1; k < n; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      require((b & 0xC0) == 0x80, "a missing continuation byte in the output");
      code = (code << 6) | (b & 0x3Fu);
    }
    static constexpr unsigned kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    require(code >= kLeast[n], "an overlong form in the output");
    require(code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF), "a surrogate or a code point past U+10FFFF");
    require(!(code >= 0x80 && code <= 0x9F), "a C1 control in the output");
    require(code != 0x2028 && code != 0x2029, "a raw line or paragraph separator in the output");
    require(!(code >= 0x202A && code <= 0x202E) && !(code >= 0x2066 && code <= 0x2069),
            "a raw bidirectional control in the output");
    i += n - 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  // The first byte picks a limit, so that cuts at every kind of boundary are tried.
  const std::size_t limit = size > 0 ? data[0] % 64 + 1 : ddns::util::kPrintableLimit;
  for (const std::size_t l : {ddns::util::kPrintableLimit, limit}) {
    const std::string shown = ddns::util::printable(in, l);
    requireNoControls(shown);
    std::string_view body = shown;
    if (in.size() > l) {
      const std::size_t marker = body.rfind("...[");
      require(marker != std::string_view::npos && body.ends_with(" bytes cut]"), "a cut text without its marker");
      body = body.substr(0, marker);
      const std::string kept = unescape(body);
      require(in.starts_with(kept) && kept.size() <= l, "a cut text that is not the start of the input");
      require(shown.substr(marker) == "...[" + std::to_string(in.size() - kept.size()) + " bytes cut]",
              "a marker that miscounts");
    } else {
      require(unescape(body) == in, "escapes that do not read back to the input");
    }
  }
  return 0;
}
