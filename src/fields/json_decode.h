// Fills described records from JSON, by the rules both the program's own files
// and the DNS API's answers follow: keys matched exactly, else ignoring ASCII
// case; unknown keys skipped; null leaves a field alone; strict value kinds;
// the first kind mismatch is reported while the other fields are still filled.
// Error texts name the position, the key and the kinds, never a value or a token
// of the document: a typo inside the access key secret must not print it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "fields/fields.h"

namespace ddns::fields {

struct DecodeResult {
  std::optional<std::string> error;  // none: decoded
  bool syntax = false;               // the error is in the JSON text itself (nothing usable)
  explicit operator bool() const { return !error; }
};

// Past this many bytes a file is not read.
inline constexpr std::size_t kFileLimit = 1 << 20;

// Reads exactly one JSON value from `file` and stores it into `record`; nothing
// after the value is looked at. A regular file read from its start is read whole at
// once, without moving the stream, and the value taken from memory; any other stream
// is read byte by byte, no further than the value. Either way the record and the
// error are the same. The value must be an object or null. Error texts:
// "EOF" when the file holds nothing but white space, "unexpected EOF" when it
// ends inside the value, "read <path>: <reason>" when reading fails, and
// "read <path>: larger than 1048576 bytes" for a file larger than kFileLimit (by
// its size when it is opened, or by what it gives when it grows meanwhile). The path
// is printed with util::printablePath. `text`, when given, gets the bytes read: the
// value and the white space before it (so at most kFileLimit), or what was read of them
// before a failure.
DecodeResult decodeStream(std::FILE* file, std::string_view path, const fields::Schema& schema,
                          void* record, std::string* text = nullptr);

// The whole text must be exactly one JSON value, with nothing but white space around it.
DecodeResult decodeStrict(std::string_view text, const fields::Schema& schema, void* record);

// Typed forms. A syntax error leaves `record` untouched.
template <fields::Described T>
DecodeResult decodeStream(std::FILE* file, std::string_view path, T& record, std::string* text = nullptr) {
  T work = record;
  DecodeResult r = decodeStream(file, path, T::schema(), &work, text);
  if (!r.syntax) record = std::move(work);
  return r;
}

template <fields::Described T>
DecodeResult decodeStrict(std::string_view text, T& record) {
  T work = record;
  DecodeResult r = decodeStrict(text, T::schema(), &work);
  if (!r.syntax) record = std::move(work);
  return r;
}

}  // namespace ddns::fields
