// Finding the base directory and the two files, as the real program does it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "app/base_directory.h"
#include "support/run.h"
#include "support/scoped_env.h"
#include "util/clock.h"
#include "util/paths.h"

namespace ddns {
namespace {

using test::RunOptions;
using test::TempDir;

// Cleaning here works on the text alone. A ".." at the root is dropped, a ".." that leads a
// relative path stays, and a path with nothing left becomes ".". In "a/../.." the first ".."
// cancels "a" and the second has nothing to cancel, so ".." remains.
TEST(Paths, CleanPath) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},          {"/", "/"},        {"//a//b/", "/a/b"}, {"a/./b/.", "a/b"},
      {"/a/../b", "/b"},  {"/../a", "/a"},   {"../a/..", ".."},   {"a/../..", ".."},
      {"./", "."},        {"/a/b/../../..", "/"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(util::cleanPath(in), out) << in;
}

TEST(Paths, ResolveFollowsEveryLink) {
  TempDir dir;
  const std::string d = dir.path();
  mkdir((d + "/real").c_str(), 0755);
  mkdir((d + "/real/sub").c_str(), 0755);
  symlink("real", (d + "/rel").c_str());                 // relative link
  symlink((d + "/real/sub").c_str(), (d + "/abs").c_str());  // absolute link
  symlink("rel/sub", (d + "/chain").c_str());            // a link through a link
  symlink("loop2", (d + "/loop1").c_str());
  symlink("loop1", (d + "/loop2").c_str());
  // The temporary directory may itself lie behind a link, so the expected paths are built from its
  // resolved form and not from d.
  const auto real = util::resolvePath(d).value();
  EXPECT_EQ(util::resolvePath(d + "/rel").value(), real + "/real");
  EXPECT_EQ(util::resolvePath(d + "/rel/sub/").value(), real + "/real/sub");
  // The link is followed before ".." is applied: abs leads to real/sub, whose parent is real.
  // Cancelling "abs/.." as text would wrongly give the temporary directory.
  EXPECT_EQ(util::resolvePath(d + "/abs/..").value(), real + "/real");
  EXPECT_EQ(util::resolvePath(d + "/chain").value(), real + "/real/sub");
  EXPECT_EQ(util::resolvePath(d + "//real/./sub/../sub").value(), real + "/real/sub");
  EXPECT_FALSE(util::resolvePath(d + "/missing"));
  EXPECT_FALSE(util::resolvePath(d + "/loop1"));  // more than 255 links
  EXPECT_EQ(util::resolvePath("").value(), ".");
}

// Pins the exact limit on links followed. Opening l0 follows one link and l1 two, so l254 needs
// 255 and is the last to resolve, while l255 needs 256 and fails.
TEST(Paths, ResolveGivesUpAfter255Links) {
  TempDir dir;
  // Resolved up front so that links in the temporary directory's own path do not count towards the
  // limit being measured.
  const std::string d = util::resolvePath(dir.path()).value();
  mkdir((d + "/target").c_str(), 0755);
  // l0 -> target, l1 -> l0, ...: 255 links in a chain resolve, 256 do not.
  std::string prev = "target";
  for (int i = 0; i <= 255; ++i) {
    const std::string name = "l" + std::to_string(i);
    symlink(prev.c_str(), (d + "/" + name).c_str());
    prev = name;
  }
  EXPECT_EQ(util::resolvePath(d + "/l254").value(), d + "/target");
  EXPECT_FALSE(util::resolvePath(d + "/l255"));
}

// The working directory belongs to the whole test process, so it is saved first and put back at
// the end. The checks between are EXPECTs because a failed one still runs on to the chdir that
// restores it.
TEST(Paths, ResolveKeepsRelativePathsRelative) {
  TempDir dir;
  mkdir((dir.path() + "/a").c_str(), 0755);
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  EXPECT_EQ(util::resolvePath("a/../a/.").value(), "a");
  EXPECT_EQ(util::resolvePath(".").value(), ".");
  ASSERT_EQ(chdir(cwd), 0);
}

// The source directory is chosen when the executable's directory equals the temporary directory or
// lies below it; otherwise the executable's own directory wins. With "/" as the temporary
// directory every absolute path lies below it, hence the last row.
TEST(BaseDir, Choice) {
  const std::string src = "/build/src";
  struct Case {
    const char* exe;
    const char* tmp;
    std::string want;
  } cases[] = {
      {"/opt/ddns-sync", "", "/opt/ddns-sync"},                // TEMP that did not resolve
      {"/opt/ddns-sync-1.2", ".", "/opt/ddns-sync-1.2"},       // TEMP and TMP unset
      {"/home/u/.local/bin", ".", "/home/u/.local/bin"},
      {"/tmp/go-build1/exe", "/tmp", src},                     // built and run in the temp dir
      {"/tmp", "/tmp", src},
      {"/tmpfoo/bin", "/tmp", "/tmpfoo/bin"},                  // a prefix only at a separator
      {"/srv/tmp/bin", "/tmp", "/srv/tmp/bin"},                // not a substring test
      {"/usr/bin", "/", src},
  };
  for (const auto& c : cases) EXPECT_EQ(chooseBaseDir(c.exe, c.tmp, src), c.want) << c.exe << " " << c.tmp;
}

TEST(LocalTimestamp, ZeroPaddedLocalDateAndTime) {
  // 2026-03-04 07:05:09 UTC; Pacific/Kiritimati is UTC+14, so its date is a day on
  // from UTC's in the evening.
  const std::time_t morning = 1772607909;
  struct Case {
    const char* tz;
    std::time_t t;
    const char* state;       // localTimestamp
    const char* diagnostic;  // diagnosticTimestamp
  } cases[] = {
      {"UTC", morning, "2026-03-04 07:05:09", "2026/03/04 07:05:09"},
      {"UTC", morning + 12 * 3600, "2026-03-04 19:05:09", "2026/03/04 19:05:09"},
      {"Pacific/Kiritimati", morning + 12 * 3600, "2026-03-05 09:05:09", "2026/03/05 09:05:09"},
  };
  for (const Case& c : cases) {
    // Lives for one pass of the loop, so both timestamp calls of a row run under that row's zone.
    const test::ScopedEnv tz("TZ", c.tz);
    EXPECT_EQ(util::localTimestamp(c.t), c.state) << c.tz;
    EXPECT_EQ(util::diagnosticTimestamp(c.t), c.diagnostic) << c.tz;
  }
}

// --- The real program ---------------------------------------------------------

RunOptions noTempVars() {
  RunOptions o;
  // nullopt is not the same as "": BaseDirectoryRows sets TEMP to an empty string to test a
  // variable that is set but empty.
  o.env["TEMP"] = std::nullopt;
  o.env["TMP"] = std::nullopt;
  o.timeout = std::chrono::seconds(20);
  return o;
}

// The whole expected output: a heading, both paths in a fixed order whichever is missing, then the
// path that failed with the system's reason. With base "/x" and the default argument the last line
// is "/x/config.json: No such file or directory".
std::string notExist(const std::string& base, const std::string& failed = "config.json") {
  return "Config file is not Exist: \n" + base + "/config.json\n" + base + "/database.json\n" + base + "/" + failed +
         ": No such file or directory\n";
}

TEST(Startup, MissingFilesNameBothPathsAndTheOneThatFailed) {
  TempDir dir;
  const auto exe = dir.installBinary();
  // The program prints its real directory, so the expected text needs the resolved path too.
  const auto base = util::resolvePath(dir.path()).value();
  auto r = test::runProgram(exe, noTempVars());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, notExist(base));  // both missing: the config's reason
  EXPECT_EQ(r.err, "");

  dir.write("config.json", "{}");  // the state file missing alone
  r = test::runProgram(exe, noTempVars());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, notExist(base, "database.json"));
}

// A file that exists but cannot be opened gets another heading than a missing one, with the same
// exit status of 2. When neither opens, the config is the one named.
TEST(Startup, UnreadableFilesAreAFileError) {
  struct Case {
    mode_t configMode, stateMode;
    const char* failed;
  } cases[] = {{0000, 0000, "config.json"}, {0644, 0000, "database.json"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failed);
    TempDir dir;
    const auto exe = dir.installBinary();
    const auto base = util::resolvePath(dir.path()).value();
    dir.write("config.json", "{}", c.configMode);
    dir.write("database.json", "{}", c.stateMode);
    // The child may run as another user, who must be able to search this directory. Otherwise the
    // failure would come from the directory and not from the file modes under test.
    chmod(dir.path().c_str(), 0755);
    auto o = noTempVars();
    o.inChild = [] {
      // Root ignores permission bits, so a test run as root gives up its rights in the child. The
      // group goes first, because after setuid the process may no longer change it. Exit status 3
      // keeps a failed switch apart from the expected 2.
      if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    };
    const auto r = test::runProgram(exe, o);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "Config file error: \n" + base + "/config.json\n" + base + "/database.json\n" + base + "/" +
                         c.failed + ": Permission denied\n");
  }
}

TEST(Startup, DecodeFailures) {
  // Input with nothing but white space gives "EOF", while input that stops inside a value gives
  // "unexpected EOF". A number too large for the field, such as 1e400, is reported as a type
  // mismatch.
  struct Case {
    std::string config, database, reason;
    const char* failed;  // the file the second line names
  } cases[] = {
      {"{}", "", "EOF", "database.json"},
      {"  \n", "{}", "EOF", "config.json"},
      {"{\"loop\": 1", "{}", "unexpected EOF", "config.json"},
      {"", "[]", "EOF", "config.json"},  // both fail: the config's error
      {"{\"loop\": \"1\"}", "{}", "cannot decode string into Config.loop of type int64", "config.json"},
      {"{}", "{\"ipv4\": 1}", "cannot decode number into Database.ipv4 of type string", "database.json"},
      {"{\"loop\": 1e400}", "{}", "cannot decode number into Config.loop of type int64", "config.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config + " | " + c.database);
    TempDir dir;
    const auto exe = dir.installBinary();
    dir.write("config.json", c.config);
    dir.write("database.json", c.database);
    const auto r = test::runProgram(exe, noTempVars());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "Json decode failed. " + c.reason + "\nin " + util::resolvePath(dir.path()).value() + "/" +
                         c.failed + "\n");
    EXPECT_EQ(dir.read("database.json"), c.database);  // nothing written
  }
}

// A directory can be opened for reading and fails only at the read, so the error comes out under
// the decode heading and not as "Config file error".
TEST(Startup, DirectoryInPlaceOfAFileIsADecodeFailure) {
  TempDir dir;
  const auto exe = dir.installBinary();
  mkdir(dir.file("config.json").c_str(), 0755);
  dir.write("database.json", "{}");
  const auto r = test::runProgram(exe, noTempVars());
  EXPECT_EQ(r.status, 2);
  const std::string config = util::resolvePath(dir.path()).value() + "/config.json";
  EXPECT_EQ(r.out, "Json decode failed. read " + config + ": is a directory\nin " + config + "\n");
}

// Which directory the program reads its files from, told by the message it
// prints when they are missing there.
std::string chosenBase(const std::string& exe, RunOptions o) {
  // The base is the text between the first newline and the first "/config.json": "Config file is
  // not Exist: \n/x/config.json\n..." gives "/x". At least one of the two files must be missing in
  // the chosen directory, or this message is not printed.
  const auto r = test::runProgram(exe, o);
  const auto start = r.out.find('\n');
  const auto end = r.out.find("/config.json");
  // Handing back the whole output makes the caller's EXPECT_EQ fail with the text that was really
  // printed.
  if (start == std::string::npos || end == std::string::npos) return "unexpected: " + r.out;
  return r.out.substr(start + 1, end - start - 1);
}

// The steps share one set of options and each changes what the last one left, so their order
// matters.
TEST(Startup, BaseDirectoryRows) {
  TempDir dir;
  const std::string root = util::resolvePath(dir.path()).value();
  const std::string source = DDNS_SOURCE_DIR_FOR_TESTS;
  const auto exe = dir.installBinary(".hidden/v1.2/bin");
  const std::string exeDir = root + "/.hidden/v1.2/bin";

  auto o = noTempVars();
  EXPECT_EQ(chosenBase(exe, o), exeDir);  // a "." in the path is no reason to look elsewhere

  o.env["TEMP"] = root + "/.hidden";      // the executable lies inside TEMP
  EXPECT_EQ(chosenBase(exe, o), source);
  o.env["TEMP"] = exeDir;
  EXPECT_EQ(chosenBase(exe, o), source);
  o.env["TEMP"] = root + "/.hid";         // a prefix of the text, not of the path
  EXPECT_EQ(chosenBase(exe, o), exeDir);
  o.env["TEMP"] = root + "/no-such-dir";  // does not resolve: counts for nothing
  // TMP does contain the executable, yet the executable's directory is still chosen: a TEMP that
  // is set but does not resolve does not make the program fall back to TMP.
  o.env["TMP"] = root;
  EXPECT_EQ(chosenBase(exe, o), exeDir);
  // TMP still holds root from the step before, and the executable lies below it, so the source
  // directory is expected.
  o.env["TEMP"] = "";                      // empty TEMP: TMP is read
  EXPECT_EQ(chosenBase(exe, o), source);
  symlink((root + "/.hidden").c_str(), (root + "/alias").c_str());
  o.env["TEMP"] = root + "/alias";         // TEMP is resolved too
  o.env["TMP"] = std::nullopt;
  EXPECT_EQ(chosenBase(exe, o), source);
}

// The link sits in "links" and its target in "real". The files are looked for beside the target,
// so a link placed elsewhere does not move the base directory.
TEST(Startup, StartedThroughASymbolicLinkUsesTheRealDirectory) {
  TempDir dir;
  const std::string root = util::resolvePath(dir.path()).value();
  const auto exe = dir.installBinary("real");
  mkdir(dir.file("links").c_str(), 0755);
  ASSERT_EQ(symlink(exe.c_str(), dir.file("links/ddns-sync").c_str()), 0);
  EXPECT_EQ(chosenBase(dir.file("links/ddns-sync"), noTempVars()), root + "/real");
}

}  // namespace
}  // namespace ddns
