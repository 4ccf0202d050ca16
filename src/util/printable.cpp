#include "util/printable.h"

#include <algorithm>

namespace ddns::util {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void byteEscape(std::string& out, unsigned char c) {
  out += "\\x";
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

void codeEscape(std::string& out, unsigned code) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xF];
}

// Length and code point of the valid UTF-8 sequence at s[i]; length 0 when none starts there.
std::size_t decodeUtf8(std::string_view s, std::size_t i, unsigned& code) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) n = 2, code = c & 0x1F;
  else if (c >= 0xE0 && c <= 0xEF) n = 3, code = c & 0x0F;
  else if (c >= 0xF0 && c <= 0xF4) n = 4, code = c & 0x07;
  else return 0;
  if (c == 0xE0) lo = 0xA0;
  if (c == 0xED) hi = 0x9F;  // no surrogates
  if (c == 0xF0) lo = 0x90;
  if (c == 0xF4) hi = 0x8F;
  if (i + n > s.size() || b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if (k > 1 && (b(i + k) < 0x80 || b(i + k) > 0xBF)) return 0;
    code = (code << 6) | (b(i + k) & 0x3F);
  }
  return n;
}

// Code points a terminal acts on or that reorder or break the printed line.
bool isSteering(unsigned code) {
  return (code >= 0x80 && code <= 0x9F) ||    // C1 controls, NEL included
         code == 0x2028 || code == 0x2029 ||  // line and paragraph separators
         (code >= 0x202A && code <= 0x202E) ||  // bidirectional embeddings and overrides
         (code >= 0x2066 && code <= 0x2069);    // bidirectional isolates
}

}  // namespace

std::string printable(std::string_view text, std::size_t limit) {
  std::string out;
  out.reserve(std::min(text.size(), limit) + 16);
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t n = 1;
    unsigned code = c;
    if (c >= 0x80) {
      n = decodeUtf8(text, i, code);
      if (n == 0) n = 1, code = 0x110000;  // a stray byte
    }
    if (i + n > limit) break;
    if (code == 0x110000) byteEscape(out, c);
    else if (c < 0x20 || c == 0x7F) byteEscape(out, c);
    else if (c == '\\') out += "\\\\";
    else if (isSteering(code)) codeEscape(out, code);
    else out.append(text.substr(i, n));
    i += n;
  }
  if (i < text.size()) out += "...[" + std::to_string(text.size() - i) + " bytes cut]";
  return out;
}

}  // namespace ddns::util
