// Messages on standard output (diagnostic lines on standard error: util/diag.h).
#pragma once

#include <string>
#include <string_view>

namespace ddns::util {

// While one is alive, every line the three functions below print begins with `prefix`
// (a run that keeps several names starts the lines of each name with that name). The
// one before it is restored at its end.
class LinePrefix {
 public:
  explicit LinePrefix(std::string prefix);
  ~LinePrefix();
  LinePrefix(const LinePrefix&) = delete;
  LinePrefix& operator=(const LinePrefix&) = delete;

 private:
  std::string previous_;
};

// Writes all of `text` to standard output (going on after short writes); failures are ignored.
void printMessage(std::string_view text);

// The same for a line that reports a failure (printFailure), a warning (printWarning)
// or a notice, something normal but worth telling (printNotice). Where standard output
// is the journal's stream, each line of `text` carries the matching syslog priority
// prefix; anywhere else the bytes are those of printMessage.
void printFailure(std::string_view text);
void printWarning(std::string_view text);
void printNotice(std::string_view text);

}  // namespace ddns::util
