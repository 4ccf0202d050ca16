// Diagnostic lines on standard error, and the journal's priority prefixes on both streams.
#pragma once

#include <string_view>

namespace ddns::util {

// Writes "YYYY/MM/DD HH:MM:SS message\n" (local date and time) to standard
// error, the whole line handed to one write call. A message that already ends in
// "\n" gets no second one.
void diagnosticLine(std::string_view message);

// The same for a line that reports a failure or a warning: where standard error is
// the journal's stream, each line carries the matching syslog priority prefix.
void diagnosticFailure(std::string_view message);
void diagnosticWarning(std::string_view message);

// Writes all of `text` to `fd`, going on after short writes and EINTR; false on failure.
bool writeAll(int fd, std::string_view text);

// The syslog priorities the journal reads from a "<N>" at the start of a line.
enum class Priority { Error = 3, Warning = 4, Notice = 5, Debug = 7 };

// Takes the value of JOURNAL_STREAM ("DEVICE:INODE" of the stream systemd connected
// to the journal; "" when unset) and compares it with standard output and standard
// error as they are now: a stream that is that file gets priority prefixes from
// then on. A value that is no such pair, or names neither stream, gives none.
void setJournalStream(std::string_view journalStream);

// Whether `fd` (standard output or standard error) is the journal's stream.
bool isJournalStream(int fd);

// The diagnostic line of diagnosticLine, its lines prefixed with the priority where
// standard error is the journal's stream.
void diagnosticWithPriority(Priority priority, std::string_view message);

// Writes all of `text` to `fd`; where `fd` is the journal's stream, every line of it
// (each start of the text and each point after a "\n" that has more text after it)
// begins with "<N>" for the priority. Anywhere else the bytes are those of `text`.
bool writeWithPriority(int fd, Priority priority, std::string_view text);

}  // namespace ddns::util
