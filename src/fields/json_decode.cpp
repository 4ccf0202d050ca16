#include "fields/json_decode.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <limits>
#include <type_traits>
#include <utility>
#include <nlohmann/json.hpp>
#include <vector>

#include "util/printable.h"
#include "util/text.h"

namespace ddns::fields {
namespace {

// Where the next JSON value goes; `ops` null means the value is skipped.
struct Target {
  const ValueOps* ops = nullptr;
  void* ptr = nullptr;
  const Schema* schema = nullptr;  // for a record target: its schema
  std::string_view owner;          // the record that holds the field: its type name, or
                                   // its place for an element of a list ("Config.hosts[2]"),
                                   // held by a frame of the handler
  std::string key;                 // the key as written in the document
};

// Stands for "a record" where the schema is known only at run time (the
// top-level value, list elements); the schema then travels in Target::schema.
const ValueOps kRecordOps{Kind::Record};
// An element of a list of texts.
const ValueOps kTextOps{Kind::Text};

std::string typeNameOf(const ValueOps* ops) {
  switch (ops->kind) {
    case Kind::Text: return "string";
    case Kind::Int: return "int" + std::to_string(ops->bits);
    case Kind::Bool: return "bool";
    case Kind::RecordList: return "list of " + std::string(ops->schema()->typeName);
    case Kind::TextList: return "list of string";
    case Kind::Shown: return "text";
    case Kind::Embedded:
    case Kind::Record: return std::string(ops->schema()->typeName);
  }
  return "value";
}

// A field found for a key, in the record (an embedded one, maybe) that holds it.
struct FoundField {
  const Field* field = nullptr;
  void* record = nullptr;
  const Schema* schema = nullptr;
};

// Walks the fields in the order they are matched in: the record's direct fields, then
// those of its embedded records, which count as its own. Stops at the first field named
// exactly `key` (into `exact`, true); `folded` gets the first equal to it letter case aside.
bool searchFields(const Schema& schema, void* record, std::string_view key, FoundField& folded,
                  FoundField& exact) {
  for (const Field& f : schema.fields) {
    // A name equal to the key exactly is equal to it letter case aside too.
    if (f.ops->kind == Kind::Embedded || f.name.size() != key.size() || !fields::equalFold(f.name, key)) continue;
    if (f.name == key) {
      exact = FoundField{&f, record, &schema};
      return true;
    }
    if (!folded.field) folded = FoundField{&f, record, &schema};
  }
  for (const Field& f : schema.fields) {
    if (f.ops->kind == Kind::Embedded && searchFields(*f.ops->schema(), f.get(record), key, folded, exact)) {
      return true;
    }
  }
  return false;
}

// The field `key` names: the one of exactly that name, else the first that equals it
// letter case aside.
bool findField(const Schema& schema, void* record, std::string_view key, Target& out) {
  FoundField exact, folded;
  const FoundField& found = searchFields(schema, record, key, folded, exact) ? exact : folded;
  if (!found.field) return false;
  out.ops = found.field->ops;
  out.ptr = found.field->get(found.record);
  out.owner = found.schema->typeName;
  return true;
}

// A file read byte by byte, no further than kFileLimit bytes: a byte past them ends
// the reading as if the file ended there, and `over` says so.
class BoundedFile {
 public:
  // `kept`, when given, gets every byte taken from the file, in order.
  explicit BoundedFile(std::FILE* file, std::string* kept) : file_(file), kept_(kept) {}
  int get() {
    const int c = std::fgetc(file_);
    if (c != EOF && left_-- == 0) {
      left_ = 0;
      over_ = true;
      return EOF;
    }
    if (c != EOF && kept_) kept_->push_back(static_cast<char>(c));
    return c;
  }
  void unget(int c) {
    std::ungetc(c, file_);
    ++left_;
    if (kept_ && !kept_->empty()) kept_->pop_back();
  }
  bool over() const { return over_; }
  std::FILE* file() const { return file_; }

 private:
  std::FILE* file_;
  std::string* kept_;
  std::size_t left_ = kFileLimit;
  bool over_ = false;
};

// Hands the JSON text on to the reader byte for byte, except a number too large
// for a double: the reader refuses such a number itself, before any handler
// could skip it. Each one is replaced by a zero of the same length ("1e400" by
// "0e000", so that positions in error texts stay true); no field holds a number
// with a fraction or an exponent, so the handler refuses it wherever it would fill one.
class NumberGuard {
 public:
  explicit NumberGuard(BoundedFile* file) : file_(file) {}
  explicit NumberGuard(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = char;

    iterator() = default;
    explicit iterator(NumberGuard* g) : g_(g) {}
    char operator*() const { return static_cast<char>(g_->peek()); }
    iterator& operator++() {
      g_->fresh_ = false;
      return *this;
    }
    void operator++(int) { ++*this; }
    bool operator==(const iterator& o) const { return atEnd() == o.atEnd(); }
    bool operator!=(const iterator& o) const { return !(*this == o); }

   private:
    bool atEnd() const { return !g_ || g_->peek() == EOF; }
    NumberGuard* g_ = nullptr;
  };

  iterator begin() { return iterator(this); }
  static iterator end() { return iterator(); }

 private:
  // The byte at the reader's position, read only once the reader asks for it, so
  // that nothing past the value's last byte is taken from a stream.
  int peek() {
    if (!fresh_) {
      fill();
      fresh_ = true;
    }
    return current_;
  }

  int next() {
    if (held_ != kNone) {
      const int c = held_;
      held_ = kNone;
      return c;
    }
    if (file_) return file_->over() ? EOF : file_->get();
    return at_ < end_ ? static_cast<unsigned char>(*at_++) : EOF;
  }

  void fill() {
    if (pos_ < pending_.size()) {
      current_ = static_cast<unsigned char>(pending_[pos_++]);
      return;
    }
    const int c = next();
    current_ = c;
    if (c == EOF) return;
    if (inString_) {
      if (escape_) escape_ = false;
      else if (c == '\\') escape_ = true;
      else if (c == '"') inString_ = false;
      return;
    }
    if (c == '"') {
      inString_ = true;
      return;
    }
    if (c != '-' && (c < '0' || c > '9')) return;
    // A number: read all of it, hand on the zero form in place of one that overflows.
    pending_.assign(1, static_cast<char>(c));
    for (;;) {
      const int d = next();
      if ((d >= '0' && d <= '9') || d == '-' || d == '+' || d == '.' || d == 'e' || d == 'E') {
        pending_ += static_cast<char>(d);
      } else {
        held_ = d;
        break;
      }
    }
    if (overflows(pending_)) {
      const bool negative = pending_[0] == '-';
      std::string zero = negative ? "-0e" : "0e";
      zero.append(pending_.size() - zero.size(), '0');
      pending_ = std::move(zero);
    }
    pos_ = 1;
    current_ = static_cast<unsigned char>(pending_[0]);
  }

  // A well-formed JSON number whose value lies beyond a double's range.
  static bool overflows(const std::string& t) {
    std::size_t i = t[0] == '-' ? 1 : 0;
    const auto digits = [&] {
      const std::size_t from = i;
      while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
      return i > from;
    };
    if (i < t.size() && t[i] == '0') ++i;
    else if (!digits()) return false;
    if (i < t.size() && t[i] == '.' && (++i, !digits())) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
      ++i;
      if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
      if (!digits()) return false;
    }
    if (i != t.size()) return false;
    return !std::isfinite(std::strtod(t.c_str(), nullptr));
  }

  static constexpr int kNone = -2;
  BoundedFile* file_ = nullptr;
  const char* at_ = nullptr;
  const char* end_ = nullptr;
  int current_ = EOF;
  bool fresh_ = false;  // current_ holds the byte at the reader's position
  int held_ = kNone;
  bool inString_ = false;
  bool escape_ = false;
  std::string pending_;
  std::size_t pos_ = 0;
};

class Handler final : public nlohmann::json_sax<nlohmann::json> {
 public:
  Handler(const Schema& schema, void* record) : root_{record}, rootSchema_{&schema} {}

  std::optional<std::string> mismatch;
  std::optional<std::string> syntax;
  std::size_t errorPosition = 0;

  bool null() override {
    if (skip_) return true;
    take();  // a null element of a list still adds an element; a member is left as it was
    return true;
  }

  bool boolean(bool v) override { return scalar(Kind::Bool, v, "bool"); }

  bool number_integer(number_integer_t v) override { return integer(v, true); }

  bool number_unsigned(number_unsigned_t v) override {
    return integer(std::int64_t(v), v <= std::uint64_t(std::numeric_limits<std::int64_t>::max()));
  }

  // A number with a fraction or an exponent, or an integer beyond 64 bits: no
  // field holds one.
  bool number_float(number_float_t, const string_t&) override {
    Target t;
    if (scalarTarget(t)) fail("number", t);
    return true;
  }

  bool string(string_t& v) override { return scalar(Kind::Text, std::move(v), "string"); }

  bool binary(binary_t&) override { return true; }  // never produced by the JSON reader

  bool start_object(std::size_t) override {
    if (skip_) return ++skip_, true;
    const bool element = !stack_.empty() && stack_.back().type == Frame::RecordArray;
    Target t = take();
    if (t.ops && (t.ops->kind == Kind::Record || t.ops->kind == Kind::Embedded)) {
      // The members of a list's element are named by its place, which says which one it is.
      push(Frame::Object, recordSchema(t), t.ptr, nullptr, element ? t.owner : "");
    } else {
      if (t.ops) fail("object", t);
      skip_ = 1;
    }
    return true;
  }

  bool key(string_t& k) override {
    if (skip_) return true;
    Frame& f = stack_.back();
    f.pending = Target{};
    f.pending.key = std::move(k);
    if (findField(*f.schema, f.ptr, f.pending.key, f.pending) && !f.place.empty()) f.pending.owner = f.place;
    return true;
  }

  bool end_object() override {
    if (skip_) return --skip_, true;
    stack_.pop_back();
    return true;
  }

  bool start_array(std::size_t) override {
    if (skip_) return ++skip_, true;
    Target t = take();
    if (t.ops && t.ops->kind == Kind::RecordList) {
      t.ops->clear(t.ptr);  // a list is replaced, not extended
      push(Frame::RecordArray, t.ops->schema(), t.ptr, t.ops, std::string(t.owner) + "." + t.key);
    } else if (t.ops && t.ops->kind == Kind::TextList) {
      t.ops->clear(t.ptr);
      Frame& list = push(Frame::TextArray, nullptr, t.ptr, t.ops, "");
      list.pending = std::move(t);  // keeps the owner and key for the texts of a mismatch
    } else {
      if (t.ops) fail("array", t);
      skip_ = 1;
    }
    return true;
  }

  bool end_array() override {
    if (skip_) return --skip_, true;
    stack_.pop_back();
    return true;
  }

  // The reader's text gives the line, the column, the reason and what was expected,
  // and quotes the token it read last; that quote goes, since the token may be a
  // piece of the access key secret (a string whose closing quote is missing).
  bool parse_error(std::size_t position, const std::string& lastToken,
                   const nlohmann::detail::exception& ex) override {
    std::string what = ex.what();
    if (auto p = what.find("] "); what.starts_with("[json.exception") && p != std::string::npos) {
      what.erase(0, p + 2);
    }
    const std::string quoted = "; last read: '" + lastToken + "'";
    if (auto p = what.find(quoted); p != std::string::npos) what.erase(p, quoted.size());
    syntax = std::move(what);
    errorPosition = position;
    return false;
  }

 private:
  struct Frame {
    enum Type { Object, RecordArray, TextArray } type = Object;
    const Schema* schema = nullptr;  // Object, RecordArray (element schema)
    void* ptr = nullptr;             // the record or list
    const ValueOps* ops = nullptr;   // RecordArray: the list's ops
    Target pending;         // Object: where the next member's value goes; TextArray: the list itself
    std::string place;      // RecordArray: the list ("Config.hosts"); Object: the element it is, or ""
    std::size_t count = 0;  // RecordArray: the elements so far
    std::string element;    // RecordArray: the place of the element taken last ("Config.hosts[2]")
  };

  Frame& push(Frame::Type type, const Schema* schema, void* ptr, const ValueOps* ops, std::string_view place) {
    Frame& f = stack_.emplace_back();
    f.type = type;
    f.schema = schema;
    f.ptr = ptr;
    f.ops = ops;
    f.place = place;
    return f;
  }

  static bool fitsSigned(std::int64_t v, int bits) {
    if (bits >= 64) return true;
    const std::int64_t max = (std::int64_t(1) << (bits - 1)) - 1;
    return v >= -max - 1 && v <= max;
  }

  static const Schema* recordSchema(const Target& t) {
    return t.schema ? t.schema : t.ops->schema();
  }

  // The target of the next value.
  Target take() {
    Target t;
    if (stack_.empty()) {
      if (rootTaken_) return t;
      rootTaken_ = true;
      t.ops = &kRecordOps;
      t.ptr = root_;
      t.schema = rootSchema_;
      t.owner = rootSchema_->typeName;
      return t;
    }
    Frame& f = stack_.back();
    switch (f.type) {
      case Frame::Object:
        t = std::move(f.pending);
        f.pending = Target{};
        return t;
      case Frame::RecordArray:
        // Every element adds one, a null or a mismatched one too.
        t.ptr = f.ops->append(f.ptr);
        t.ops = &kRecordOps;
        t.schema = f.schema;
        f.element.assign(f.place).append("[").append(std::to_string(f.count++)).append("]");
        t.owner = f.element;
        return t;
      case Frame::TextArray:
        // Every element adds one; a null one adds an empty text.
        t.ptr = f.ops->append(f.ptr);
        t.ops = &kTextOps;
        t.owner = f.pending.owner;
        t.key = f.pending.key;
        return t;
    }
    return t;
  }

  // An integer for the next value; `inRange`: it fits 64 signed bits as `v`.
  bool integer(std::int64_t v, bool inRange) {
    Target t;
    if (!scalarTarget(t)) return true;
    if (t.ops->kind == Kind::Int && inRange && fitsSigned(v, t.ops->bits)) {
      t.ops->writeInt(t.ptr, v);
    } else {
      fail("number", t);
    }
    return true;
  }

  // A switch or a text for the next value: stored where the field is of `kind`; any
  // other field gets a mismatch that names the JSON type `what`.
  template <class T>
  bool scalar(Kind kind, T&& v, const char* what) {
    Target t;
    if (!scalarTarget(t)) return true;
    if (t.ops->kind == kind) {
      *static_cast<std::remove_cvref_t<T>*>(t.ptr) = std::forward<T>(v);
    } else {
      fail(what, t);
    }
    return true;
  }

  bool scalarTarget(Target& t) {
    if (skip_) return false;
    t = take();
    return t.ops != nullptr;
  }

  void fail(const std::string& what, const Target& t) {
    if (mismatch) return;
    if (t.key.empty() && t.schema && t.owner == t.schema->typeName) {  // the whole file
      mismatch = "cannot decode " + what + " into " + describe(t);
    } else {
      mismatch = "cannot decode " + what + " into " + std::string(t.owner) + (t.key.empty() ? "" : "." + t.key) +
                 " of type " + describe(t);
    }
  }

  static std::string describe(const Target& t) {
    if (t.schema) return std::string(t.schema->typeName);
    return typeNameOf(t.ops);
  }

  void* root_;
  const Schema* rootSchema_;
  bool rootTaken_ = false;
  long skip_ = 0;  // depth inside a value that is being skipped
  // A deque: a frame stays where it is while others are pushed, so that the places
  // that targets view in it hold.
  std::deque<Frame> stack_;
};

// False only when no number of the text can lie beyond a double's range: such a
// number has an exponent or over 300 digits, and starts where a value may start
// (a string that merely looks like one counts too, which only costs the guard).
bool mayOverflow(std::string_view text) {
  const auto inNumber = [](char c) { return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+'; };
  const auto beforeValue = [](char c) {
    return c == ':' || c == ',' || c == '[' || util::isSpace(c, util::kBlanksAndLineEnds);
  };
  std::size_t digits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      if (++digits > 300) return true;
      continue;
    }
    digits = 0;
    if (c != 'e' && c != 'E') continue;
    std::size_t start = i;
    while (start > 0 && inNumber(text[start - 1])) --start;
    if (start < i && (start == 0 || beforeValue(text[start - 1]))) return true;
  }
  return false;
}

const char kBomError[] = "invalid character U+FEFF (byte-order mark) looking for beginning of value";

// Reads one value from `value`, which begins with the value's first byte; `strict`:
// nothing but white space may follow it, else nothing after it is looked at.
void parseText(std::string_view value, Handler& h, bool strict) {
  if (!mayOverflow(value)) {  // the usual text: read straight from it
    nlohmann::json::sax_parse(value.begin(), value.end(), &h, nlohmann::json::input_format_t::json, strict);
  } else {
    NumberGuard guard(value);
    nlohmann::json::sax_parse(guard.begin(), guard.end(), &h, nlohmann::json::input_format_t::json, strict);
  }
}

DecodeResult finish(Handler& h, bool atEnd, const char* endText) {
  DecodeResult r;
  if (h.syntax) {
    r.error = atEnd ? std::string(endText) : *h.syntax;
    r.syntax = true;
  } else if (h.mismatch) {
    r.error = h.mismatch;
  }
  return r;
}

std::string readError(std::string_view path, std::string reason) {
  return "read " + util::printablePath(path) + ": " + reason;
}

std::string readError(std::string_view path, int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = char(reason[0] - 'A' + 'a');
  return readError(path, std::move(reason));
}

std::string tooLarge(std::string_view path) {
  return readError(path, "larger than " + std::to_string(kFileLimit) + " bytes");
}

// The whole text of a regular file of `size` bytes (its size when the reading began),
// read from the start without moving the stream: none when the stream is not at the
// start, a read fails, or the file has grown meanwhile. The text then says all that
// reading the stream byte by byte would find.
std::optional<std::string> wholeText(std::FILE* file, off_t size) {
  if (std::ftell(file) != 0) return std::nullopt;
  const int fd = ::fileno(file);
  std::string text(std::size_t(size) + 1, '\0');  // a byte more: a file that grew is told apart
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::pread(fd, text.data() + got, text.size() - got, off_t(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += std::size_t(n);
  }
  if (got > std::size_t(size)) return std::nullopt;
  text.resize(got);
  return text;
}

// decodeStream for a file's whole text: the same checks, errors and value.
DecodeResult decodeFileText(std::string_view text, const fields::Schema& schema, void* record) {
  DecodeResult r;
  r.syntax = true;
  std::size_t i = 0;
  while (i < text.size() && util::isSpace(static_cast<unsigned char>(text[i]), util::kBlanksAndLineEnds)) ++i;
  if (i == text.size()) {
    r.error = "EOF";
    return r;
  }
  if (static_cast<unsigned char>(text[i]) == 0xEF) {
    r.error = kBomError;
    return r;
  }
  const std::string_view value = text.substr(i);
  Handler h(schema, record);
  parseText(value, h, false);
  // The reader counts the end of input as one more character read.
  return finish(h, h.errorPosition > value.size(), "unexpected EOF");
}

}  // namespace

DecodeResult decodeStream(std::FILE* file, std::string_view path, const fields::Schema& schema,
                          void* record, std::string* text) {
  DecodeResult r;
  r.syntax = true;
  if (text) text->clear();
  // The size the file has now; the bounded reading below holds for one that grows.
  if (struct stat st; ::fstat(::fileno(file), &st) == 0 && S_ISREG(st.st_mode)) {
    if (std::uintmax_t(st.st_size) > kFileLimit) {
      r.error = tooLarge(path);
      return r;
    }
    // A file of the usual kind is read at once, and its value from memory; any other
    // case is left to the reading byte by byte below.
    if (std::optional<std::string> whole = wholeText(file, st.st_size)) {
      DecodeResult decoded = decodeFileText(*whole, schema, record);
      if (text) *text = std::move(*whole);  // the whole file was read
      return decoded;
    }
  }
  errno = 0;
  BoundedFile in(file, text);
  int c;
  do {
    c = in.get();
  } while (util::isSpace(c, util::kBlanksAndLineEnds));
  if (in.over()) {
    r.error = tooLarge(path);
    return r;
  }
  if (c == EOF) {
    r.error = std::ferror(file) ? readError(path, errno) : "EOF";
    return r;
  }
  if (c == 0xEF) {  // the JSON reader would skip a byte-order mark; here it is an error
    r.error = kBomError;
    return r;
  }
  in.unget(c);
  NumberGuard guard(&in);
  Handler h(schema, record);
  // Not strict: the value ends the read, whatever follows it is never looked at.
  nlohmann::json::sax_parse(guard.begin(), guard.end(), &h, nlohmann::json::input_format_t::json, false);
  if (in.over()) {
    r.error = tooLarge(path);
    return r;
  }
  if (std::ferror(file)) {
    r.error = readError(path, errno ? errno : EIO);
    return r;
  }
  return finish(h, h.syntax && std::feof(file), "unexpected EOF");
}

DecodeResult decodeStrict(std::string_view text, const fields::Schema& schema, void* record) {
  DecodeResult r;
  std::size_t i = 0;
  while (i < text.size() && util::isSpace(static_cast<unsigned char>(text[i]), util::kBlanksAndLineEnds)) ++i;
  if (i == text.size()) {
    r.error = "unexpected end of JSON input";
    r.syntax = true;
    return r;
  }
  if (static_cast<unsigned char>(text[i]) == 0xEF) {
    r.error = kBomError;
    r.syntax = true;
    return r;
  }
  // The JSON reader takes a NUL byte for the end of the text; no NUL is valid
  // anywhere in JSON, so one would only hide what follows it.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    r.error = "invalid character NUL at offset " + std::to_string(nul);
    r.syntax = true;
    return r;
  }
  const std::string_view value = text.substr(i);
  Handler h(schema, record);
  parseText(value, h, true);
  // The reader counts the end of input as one more character read.
  return finish(h, h.errorPosition > value.size(), "unexpected end of JSON input");
}

}  // namespace ddns::fields
