/*
 * Helpers that work on single bytes, independent of the locale. The trims return views into the
 * caller's text, which must outlive them, while replaceAll edits in place.
 */
#include "util/text.h"

namespace ddns::util {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trimFront(std::string_view s, std::string_view set) {
  while (!s.empty() && isSpace(s.front(), set)) s.remove_prefix(1);
  return s;
}

std::string_view trimBack(std::string_view s, std::string_view set) {
  while (!s.empty() && isSpace(s.back(), set)) s.remove_suffix(1);
  return s;
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  // The search resumes behind the inserted text, so replacing "a" by "aa" ends.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// `i` must be below s.size(), since the first byte is read unchecked. `code` may be altered even
// when 0 is returned.
std::size_t decodeUtf8(std::string_view s, std::size_t i, unsigned& code) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 could only begin overlong forms. For E2 80 A8, code goes from 2 to 0x80 to 0x2028.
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

void appendCodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  // Highest digit first; hexDigit keeps just the low four bits of each shift.
  for (int shift = 12; shift >= 0; shift -= 4) out += hexDigit(code >> shift, false);
}

}  // namespace ddns::util
