#include "util/printable.h"

#include <algorithm>

#include "util/text.h"

namespace ddns::util {
namespace {

void byteEscape(std::string& out, unsigned char c) {
  out += "\\x";
  out += hexDigit(c >> 4, false);
  out += hexDigit(c, false);
}

// Code points a terminal acts on or that reorder or break the printed line.
bool isSteering(unsigned code) {
  return (code >= 0x80 && code <= 0x9F) ||    // C1 controls, NEL included
         code == 0x2028 || code == 0x2029 ||  // line and paragraph separators
         (code >= 0x202A && code <= 0x202E) ||  // bidirectional embeddings and overrides
         (code >= 0x2066 && code <= 0x2069);    // bidirectional isolates
}

// Printable ASCII other than the backslash: a byte that is printed as it is.
bool plain(unsigned char c) { return c >= 0x20 && c < 0x7F && c != '\\'; }

}  // namespace

std::string printable(std::string_view text, std::size_t limit) {
  std::string out;
  out.reserve(std::min(text.size(), limit) + 16);
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (plain(c)) {  // a run of printable ASCII is kept as it is, at once
      std::size_t end = i;
      while (end < text.size() && end < limit && plain(static_cast<unsigned char>(text[end]))) ++end;
      if (end == i) break;  // the limit
      out.append(text.substr(i, end - i));
      i = end;
      continue;
    }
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
    else if (isSteering(code)) appendCodeEscape(out, code);
    else out.append(text.substr(i, n));
    i += n;
  }
  if (i < text.size()) out += "...[" + std::to_string(text.size() - i) + " bytes cut]";
  return out;
}

std::string printablePath(std::string_view path) { return printable(path, kPathLimit); }

}  // namespace ddns::util
