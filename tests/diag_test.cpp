// Diagnostic lines on standard error, and the journal's priority prefixes on both streams.
#include "util/diag.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <regex>
#include <string>

#include "util/output.h"
#include "support/scoped_env.h"
#include "util/verbose.h"

namespace ddns::util {
namespace {

std::string captured(std::string_view message) {
  testing::internal::CaptureStderr();
  diagnosticLine(message);
  return testing::internal::GetCapturedStderr();
}

TEST(DiagnosticLine, StampMessageAndOneLineBreak) {
  struct Case {
    std::string message, after;  // `after`: what follows "YYYY/MM/DD HH:MM:SS "
  };
  const Case cases[] = {
      {"Get HttpTimeout from env error: bad.", "Get HttpTimeout from env error: bad.\n"},
      {"ends in a break\n", "ends in a break\n"},
      {"two\nlines", "two\nlines\n"},
      {"", "\n"},
  };
  const std::regex stamp(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
  for (const Case& c : cases) {
    const std::string line = captured(c.message);
    ASSERT_GE(line.size(), 20u) << line;
    EXPECT_TRUE(std::regex_match(line.substr(0, 20), stamp)) << line;
    EXPECT_EQ(line.substr(20), c.after);
  }
}

TEST(DiagnosticLine, LocalTime) {
  const test::ScopedEnv tz("TZ", "Pacific/Kiritimati");  // UTC+14: local date and hour differ from UTC's
  const auto text = [](std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
    return std::string(buf);
  };
  const std::time_t before = std::time(nullptr);
  std::tm local{};
  localtime_r(&before, &local);
  ASSERT_EQ(local.tm_gmtoff, 14 * 3600) << "time zone data for Pacific/Kiritimati missing?";

  const std::string line = captured("x");
  const std::time_t after = std::time(nullptr);
  bool matched = false;
  for (std::time_t t = before; t <= after; ++t) matched = matched || line == text(t) + "x\n";
  EXPECT_TRUE(matched) << line;
}

// The "DEVICE:INODE" of what `fd` is now, as systemd writes it into JOURNAL_STREAM.
std::string streamPair(int fd, int inodeOffset = 0) {
  struct stat st{};
  EXPECT_EQ(::fstat(fd, &st), 0);
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + inodeOffset);
}

// What `write` puts on `fd` while JOURNAL_STREAM names what `journal` gives for the
// captured stream; time stamps read "STAMP ".
std::string writtenWith(int fd, const std::function<std::string(int)>& journal, const std::function<void()>& write) {
  fd == STDOUT_FILENO ? testing::internal::CaptureStdout() : testing::internal::CaptureStderr();
  setJournalStream(journal(fd));
  write();
  setJournalStream("");
  const std::string text =
      fd == STDOUT_FILENO ? testing::internal::GetCapturedStdout() : testing::internal::GetCapturedStderr();
  return std::regex_replace(text, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )"), "STAMP ");
}

TEST(JournalPriorities, EveryLineOnTheJournalsStreamAndNowhereElse) {
  setVerbose(true);
  struct Case {
    const char* name;
    int fd;
    std::function<void()> write;
    std::string onJournal;  // as the journal's stream gets it
  } cases[] = {
      {"failure of three lines", STDOUT_FILENO,
       [] { printFailure("Config file is not Exist: \n/a/config.json\n/a/database.json\n"); },
       "<3>Config file is not Exist: \n<3>/a/config.json\n<3>/a/database.json\n"},
      {"empty line inside, no final break", STDOUT_FILENO, [] { printFailure("a\n\nb"); },
       "<3>a\n<3>\n<3>b"},
      {"warning", STDOUT_FILENO, [] { printWarning("warning  x\n"); }, "<4>warning  x\n"},
      {"notice", STDOUT_FILENO, [] { printNotice("created A x 192.0.2.1\n"); }, "<5>created A x 192.0.2.1\n"},
      {"notice, the state", STDOUT_FILENO, [] { printNotice("state /a not there yet; starting empty\n"); },
       "<5>state /a not there yet; starting empty\n"},
      {"plain message", STDOUT_FILENO, [] { printMessage("config   x\n"); }, "config   x\n"},
      {"diagnostic failure of two lines", STDERR_FILENO, [] { diagnosticFailure("two\nlines"); },
       "<3>STAMP two\n<3>lines\n"},
      {"diagnostic warning", STDERR_FILENO, [] { diagnosticWarning("Get X from env error: y."); },
       "<4>STAMP Get X from env error: y.\n"},
      {"verbose", STDERR_FILENO, [] { verboseLine("lookup A https://x"); }, "<7>STAMP lookup A https://x\n"},
      {"plain diagnostic", STDERR_FILENO, [] { diagnosticLine("d"); }, "STAMP d\n"},
  };
  const std::regex prefix("(^|\n)<[3457]>");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string elsewhere = std::regex_replace(c.onJournal, prefix, "$1");
    EXPECT_EQ(writtenWith(c.fd, [](int fd) { return streamPair(fd); }, c.write), c.onJournal);
    // Another stream, another file's pair, no value, and values that are no pair.
    const int other = c.fd == STDOUT_FILENO ? STDERR_FILENO : STDOUT_FILENO;
    const std::function<std::string(int)> notIt[] = {
        [other](int) { return streamPair(other); },
        [](int fd) { return streamPair(fd, 1); },
        [](int) { return std::string(); },
        [](int fd) { return streamPair(fd) + ":0"; },
        [](int fd) { return " " + streamPair(fd); },
        [](int fd) { return streamPair(fd).substr(0, streamPair(fd).find(':')); },
    };
    for (const auto& journal : notIt) EXPECT_EQ(writtenWith(c.fd, journal, c.write), elsewhere);
  }
  setVerbose(false);
}

}  // namespace
}  // namespace ddns::util
