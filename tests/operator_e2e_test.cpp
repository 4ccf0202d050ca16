// The real program's command line against the loopback stand-ins: help and
// version, files named on the command line, --check, --verify, the journal's
// priorities, and the lock that keeps a second run off a state in use.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <regex>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "state/state_file.h"
#include "support/output_lines.h"
#include "support/paths.h"
#include "support/updater_env.h"
#include "util/fd.h"
#include "util/printable.h"

namespace ddns::test {
namespace {

using state::Database;

// A file's bytes and modification time, to show that nothing touched it.
struct FileStamp {
  std::string bytes;
  // The -1 remains when stamp() cannot stat the file, which tells a missing file from an empty
  // one: both have no bytes.
  long long mtimeNs = -1;
  // Both members have to match, so a file that was rewritten with the same bytes is still noticed
  // by its modification time.
  bool operator==(const FileStamp&) const = default;
};

// A file that is not there gives the default stamp instead of a failure, so two stamps of a
// missing file are equal. stat() follows links: the stamp of a link is that of the file it leads
// to.
FileStamp stamp(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {};
  // Seconds and nanoseconds are joined into one number: 2 s and 5 ns give 2000000005. The long
  // long factor makes the multiplication 64 bits wide.
  return {readFile(path), st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
}

// Compares whole lines, so a row with anything added at its end does not count. Tests that know
// only a part of a row search the text itself instead.
bool hasLine(const std::string& text, const std::string& line) {
  const auto all = lines(text);
  return std::find(all.begin(), all.end(), line) != all.end();
}

class OperatorTest : public UpdaterTest {
 protected:
  // Starts from the fixture's usual options and replaces the arguments and the working directory.
  // The directory matters to the case that names its files by relative paths; the others leave it
  // empty.
  RunResult runWith(std::vector<std::string> args, std::string workDir = "") {
    RunOptions o = options();
    o.args = std::move(args);
    o.workDir = std::move(workDir);
    return runChecked(o);
  }
  std::string origin(const std::string& url) const { return url.substr(0, url.find('/', 8)); }
  std::string dnsOrigin() const { return origin(dnsServer_->url()); }
  // The report names a source by its origin, without path or query, so the rows for /v4,
  // /v4?second and /v4?third begin alike.
  std::string lookupOrigin(const char* path = "/v4") const { return origin(lookup_.url(path)); }
};

TEST_F(OperatorTest, CommandLinesThatEndBeforeAnyRun) {
  writeConfig(baseConfig());
  writeState(knownIds());
  const std::string hint = "; see 'ddns-sync --help'\n";
  const std::string version = std::string("ddns-sync ") + DDNS_VERSION_FOR_TESTS + "\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // exact, or the start of it for the usage
    std::string err;
  } cases[] = {
      {{"--help"}, 0, "Usage: ddns-sync [OPTION]...\n", ""},
      {{"-h"}, 0, "Usage: ddns-sync [OPTION]...\n", ""},
      {{"--version"}, 0, version, ""},
      {{"-V"}, 0, version, ""},
      {{"--bogus"}, 64, "", "ddns-sync: unknown option '--bogus'" + hint},
      {{"-x"}, 64, "", "ddns-sync: unknown option '-x'" + hint},
      {{"now"}, 64, "", "ddns-sync: unexpected argument 'now'" + hint},
      {{"--check", "extra"}, 64, "", "ddns-sync: unexpected argument 'extra'" + hint},
      {{"--help", "--bogus"}, 64, "", "ddns-sync: unknown option '--bogus'" + hint},
      {{"--config"}, 64, "", "ddns-sync: option --config needs a file name" + hint},
      {{"--state="}, 64, "", "ddns-sync: option --state needs a file name" + hint},
      // Only whole option names, each argument on its own, and no "--" that ends the options.
      {{"--che"}, 64, "", "ddns-sync: unknown option '--che'" + hint},
      {{"--conf=x"}, 64, "", "ddns-sync: unknown option '--conf=x'" + hint},
      {{"-vh"}, 64, "", "ddns-sync: unknown option '-vh'" + hint},
      {{"--", "now"}, 64, "", "ddns-sync: unknown option '--'" + hint},
      {{"\x1b]0;owned\x07"}, 64, "", "ddns-sync: unexpected argument '\\x1b]0;owned\\x07'" + hint},
  };
  const auto before = dir_.list();
  const FileStamp state = stamp(dir_.file("database.json"));
  for (const auto& c : cases) {
    // The trace names the case by its first argument, so each case needs at least one.
    SCOPED_TRACE(c.args.front());
    const auto r = runWith(c.args);
    EXPECT_EQ(r.status, c.status);
    // For the help text the start is fixed and the rest is searched for the options it has to
    // mention. 64 and 75 are the exit statuses these tests expect for a wrong command line and for
    // a state that another run is using.
    if (c.out.starts_with("Usage:")) {
      EXPECT_TRUE(r.out.starts_with(c.out)) << r.out;
      for (const char* option : {"--config FILE", "--state FILE", "--check", "--verify", "-v, --verbose",
                                 "-h, --help", "-V, --version", "64", "75"}) {
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
      }
    } else if (c.out == version && binaryIsStatic()) {
      // A small build names the libraries built into it, each with the Debian source it was built from
      // (scripts/small-build.sh checks the versions against its build).
      static const std::regex libraries(
          "built in: OpenSSL [^\n]+ \\(Debian source [^ \n]+\\)\n"
          "built in: libcurl [^\n]+ \\(Debian source [^ \n]+\\)\n"
          "built in: c-ares [^\n]+ \\(Debian source [^ \n]+\\)\n"
          "built in: zlib [^\n]+ \\(Debian source [^ \n]+\\)\n");
      // regex_match has to cover everything after the version line, so a further line, a missing
      // library or another order of the four fails.
      EXPECT_TRUE(r.out.starts_with(version) && std::regex_match(r.out.substr(version.size()), libraries))
          << r.out;
    } else {
      EXPECT_EQ(r.out, c.out);
    }
    // The error line is compared exactly. For the argument with control characters this requires
    // the escaped spelling, so that the bytes themselves do not reach the terminal.
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(dns_.count("*"), 0);
  EXPECT_EQ(lookup_.count(), 0);
  EXPECT_EQ(dir_.list(), before);
  EXPECT_EQ(stamp(dir_.file("database.json")), state);
}

// The file that should be read is good, and its namesake in the base directory is text that does
// not decode. A run that picked the wrong one would end with an error instead of status 0 and an
// updated record. The cases name both files, the configuration alone, the state alone, and both by
// relative paths.
TEST_F(OperatorTest, FilesNamedOnTheCommandLine) {
  struct Case {
    bool config, state;  // named on the command line
    bool relative;       // named relative to the current directory
  } cases[] = {{true, true, false}, {true, false, false}, {false, true, false}, {true, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "config " << c.config << " state " << c.state << " relative "
                                      << c.relative);
    TempDir other;
    setValue(aId_, "198.51.100.1");
    // What stays in the base directory must not be read: it does not decode.
    const std::string configText = baseConfig().dump(), stateText = databaseJsonText(knownIds());
    dir_.write("config.json", c.config ? "not json" : configText, 0600);
    dir_.write("database.json", c.state ? "not json" : stateText);
    // Both files are written here even when a case names just one of them. The other one must then
    // come from the base directory, where the good text was written for it.
    other.write("etc/host.json", configText, 0600);
    other.write("var/host-state.json", stateText);
    // For the relative case the names carry no directory and are resolved against the working
    // directory passed to runWith().
    const std::string base = c.relative ? "" : other.path() + "/";
    std::vector<std::string> args;
    // The two spellings of an option with a file are both used: the name as an argument of its own
    // here, and joined with "=" for --state.
    if (c.config) args.insert(args.end(), {"--config", base + "etc/host.json"});
    if (c.state) args.push_back("--state=" + base + "var/host-state.json");
    const FileStamp baseConfigFile = stamp(dir_.file("config.json"));
    const FileStamp baseStateFile = stamp(dir_.file("database.json"));

    const auto r = runWith(args, c.relative ? other.path() : "");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(value(aId_), "203.0.113.7");
    if (c.config) {
      // With --config, the base directory's configuration must be left alone too, its time
      // included.
      EXPECT_EQ(stamp(dir_.file("config.json")), baseConfigFile);
    }
    if (c.state) {
      EXPECT_EQ(stamp(dir_.file("database.json")), baseStateFile);
      // The lock belongs beside the state in use. Its name is made from the state's:
      // host-state.json gives .host-state.json.lock, which is looked for in var/ below, and the
      // base directory must have none.
      EXPECT_FALSE(dir_.exists(".database.json.lock"));
      Database db;
      ASSERT_TRUE(fields::decodeStrict(other.read("var/host-state.json"), db));
      EXPECT_EQ(db.Ipv4, "203.0.113.7");
      EXPECT_TRUE(other.exists("var/.host-state.json.lock"));
    } else {
      // Without --state the run has to keep its result in the base directory, whichever
      // configuration it read.
      EXPECT_EQ(state().Ipv4, "203.0.113.7");
    }
    ::unlink(dir_.file(".database.json.lock").c_str());
  }
}

// Writing the state would overwrite the configuration if both were one file. The three cases reach
// that by one name given twice, by a link, and by the base directory's default names with no
// option at all, so comparing the names as text would not be enough.
TEST_F(OperatorTest, ConfigAndStateThatAreOneFileAreRefused) {
  const std::string configText = baseConfig().dump();
  const std::string base = dir_.path();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* stateLink;  // database.json in the base directory, as a link to this
  } cases[] = {
      {"one name twice", {"--config", base + "/config.json", "--state", base + "/config.json"}, nullptr},
      {"the state a link to the config", {"--config", base + "/config.json", "--state", base + "/state-link"},
       nullptr},
      {"the base directory's two files", {}, "config.json"},
  };
  // The link's target is relative and so resolves inside the base directory. It is made once,
  // since the loop replaces config.json and database.json but not this link.
  ASSERT_EQ(symlink("config.json", dir_.file("state-link").c_str()), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.write("config.json", configText);
    ::unlink(dir_.file("database.json").c_str());
    // The case without options needs a database.json for the default name to lead to the
    // configuration; the other two run with none there.
    if (c.stateLink) {
      ASSERT_EQ(symlink(c.stateLink, dir_.file("database.json").c_str()), 0);
    }
    const auto before = dir_.list();
    const FileStamp config = stamp(dir_.file("config.json"));
    const auto r = runWith(c.args);
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(r.out, "");
    // The path shown is the configuration's in each case, also where the state was named through
    // state-link or database.json.
    EXPECT_EQ(r.err, "ddns-sync: --config and --state name the same file '" + base +
                         "/config.json'; see 'ddns-sync --help'\n");
    EXPECT_EQ(stamp(dir_.file("config.json")), config);
    EXPECT_EQ(dir_.list(), before);  // not even a lock file
  }
  EXPECT_EQ(dns_.count("*"), 0);
  EXPECT_EQ(lookup_.count(), 0);
}

// The rule concerns a run as root, and giving a link to another user takes root as well, so the
// test is skipped otherwise. A foreign link ends the run with 2, whether it names the
// configuration or the state; root's own link is followed and the run succeeds.
TEST_F(OperatorTest, RootFollowsNoLinkOwnedByAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "links of another user in a run as root need root";
  struct Case {
    const char* what;
    bool linkIsConfig;  // else the link is the state
    bool foreign;       // the link belongs to an ordinary user
  } cases[] = {{"the config", true, true}, {"the state", false, true}, {"root's own link", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir other;
    other.write("config.json", baseConfig().dump());
    other.write("database.json", databaseJsonText(knownIds()));
    const std::string link = other.file("link.json");
    ASSERT_EQ(symlink(c.linkIsConfig ? "config.json" : "database.json", link.c_str()), 0);
    if (c.foreign) {
      // lchown() changes the link itself. chown() would follow it, change the owner of the target
      // and leave the link root's.
      ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
    }
    const std::string config = c.linkIsConfig ? link : other.file("config.json");
    const std::string state = c.linkIsConfig ? other.file("database.json") : link;
    const FileStamp target = stamp(c.linkIsConfig ? other.file("config.json") : other.file("database.json"));
    const int requests = dns_.count("*");
    const auto r = runWith({"--config", config, "--state", state});
    // Root's own link is the counter-example: an ordinary run is enough, and the checks of a
    // refusal below do not apply.
    if (!c.foreign) {
      EXPECT_EQ(r.status, 0) << r.out;
      continue;
    }
    EXPECT_EQ(r.status, 2);
    // The message lists the two names as given, then the one that was refused with the reason.
    EXPECT_EQ(r.out, "Config file error: \n" + config + "\n" + state + "\n" + link +
                         ": symbolic link owned by another user\n");
    EXPECT_EQ(stamp(c.linkIsConfig ? other.file("config.json") : other.file("database.json")), target);
    EXPECT_EQ(dns_.count("*"), requests);
    if (!c.linkIsConfig) {
      EXPECT_FALSE(other.exists(".database.json.lock"));  // no lock made where the link points
    }
  }
}

// A state that --state names and that is not there yet, in a directory that is: --check
// says so, a run starts empty, says so once and makes the file; its next run reads it.
TEST_F(OperatorTest, StateNotThereYetStartsEmpty) {
  // Mode 0600 keeps the warning about a secret that every user may read out of the runs below,
  // whose output is compared whole.
  dir_.write("config.json", baseConfig().dump(2), 0600);
  TempDir other;
  // The directory exists and just the file in it is missing. That separates this case from those
  // of the next test, where the run has to fail.
  ASSERT_EQ(mkdir(other.file("home").c_str(), 0700), 0);
  const std::string state = other.file("home/database.json");
  const std::vector<std::string> args = {"--config", dir_.file("config.json"), "--state", state};
  // Puts --check before the same arguments, so that the check and the run look at the same two
  // files.
  const auto withCheck = [&] {
    std::vector<std::string> a = {"--check"};
    a.insert(a.end(), args.begin(), args.end());
    return a;
  };
  // The check has to come before the first run, while the state is still missing. It may announce
  // that a run will make the file, but must not make it, a lock or anything else in the directory.
  auto r = runWith(withCheck());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(hasLine(r.out, "state    " + state + ": not there yet; a first run makes it")) << r.out;
  EXPECT_EQ(r.out.find("warning"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(state));
  EXPECT_TRUE(std::filesystem::is_empty(other.file("home")));  // no lock, no temporary file

  // With no state to compare with, the address counts as new: the run asks for the record, updates
  // it, and says in one line that it started empty.
  r = runWith(args);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "state " + state + " not there yet; starting empty\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(value(aId_), "203.0.113.7");
  Database db;
  // The new file has to decode strictly and hold both the address and the record's id. The state
  // began empty, so the id was learned during this run.
  ASSERT_TRUE(fields::decodeStrict(readFile(state), db)) << readFile(state);
  EXPECT_EQ(db.Ipv4, "203.0.113.7");
  EXPECT_EQ(db.Ipv4RecordId, aId_);
  EXPECT_TRUE(other.exists("home/.database.json.lock"));  // the run held the lock where the state was to be

  // Its next run reads it: nothing to say, nothing sent.
  const int requests = dns_.count("*");
  r = runWith(args);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(dns_.count("*"), requests);
  // Now the row ends after the path. hasLine() compares the whole line, so a remaining "not there
  // yet" would fail here.
  r = runWith(withCheck());
  EXPECT_TRUE(hasLine(r.out, "state    " + state)) << r.out;

  // Deleted again: the notice is one on the journal, of priority 5 (a shell in between sets
  // JOURNAL_STREAM to the stream's device and inode, as systemd does).
  ASSERT_EQ(::unlink(state.c_str()), 0);
  RunOptions o = options();
  o.args = args;
  o.wrapper = journalStreamWrapper();
  r = runChecked(o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "<5>state " + state + " not there yet; starting empty\n");
  // The notice goes with the same behaviour as before: the deleted state has been made again.
  EXPECT_TRUE(std::filesystem::exists(state));
}

// Only a name missing in a directory that is there starts empty: a link that leads
// nowhere, a missing directory and, without --state, the base directory's missing
// database.json end the run (and --check) as before, nothing sent, nothing made.
TEST_F(OperatorTest, StateMissingOtherwiseIsAFailure) {
  // The configuration is good, so the missing state is the one reason left for the failure.
  writeConfig(baseConfig());
  TempDir other;
  ASSERT_EQ(mkdir(other.file("home").c_str(), 0700), 0);
  // The link itself exists but its target does not. Opening it for writing with creation could
  // make nowhere.json, which the count of directory entries at the end would show.
  ASSERT_EQ(symlink("nowhere.json", other.file("home/link.json").c_str()), 0);
  const std::string cfg = dir_.file("config.json");
  struct Case {
    const char* what;
    std::optional<std::string> state;  // --state; none: the base directory's database.json
  } cases[] = {
      {"a link that leads nowhere", other.file("home/link.json")},
      {"a missing directory", other.file("none/database.json")},
      {"the base directory's, without --state", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string state = c.state.value_or(dir_.file("database.json"));
    // A plain run and a check have to end alike here, with the same status and the same text.
    for (const bool check : {false, true}) {
      std::vector<std::string> args = {"--config", cfg};
      if (c.state) args.insert(args.end(), {"--state", *c.state});
      if (check) args.push_back("--check");
      const auto r = runWith(args);
      EXPECT_EQ(r.status, 2);
      // The state's path stands there twice: once in the pair of files the run was given, and once
      // before the system's error as the file that failed.
      EXPECT_EQ(r.out, "Config file is not Exist: \n" + cfg + "\n" + state + "\n" + state +
                           ": No such file or directory\n");
    }
  }
  EXPECT_EQ(dns_.count("*"), 0);
  EXPECT_EQ(lookup_.count(), 0);
  // The list holds nothing but "home", so the directory "none" was not made to hold the missing
  // state.
  EXPECT_EQ(other.list(), std::vector<std::string>{"home"});
  // Only the link: nothing made where it leads, no lock beside either name.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(other.file("home")), {}), 1);
  EXPECT_FALSE(dir_.exists("database.json"));
  EXPECT_FALSE(dir_.exists(".database.json.lock"));
}

// Each case makes the reading of the state fail in a different way while the configuration beside
// it is good. The directory with the hostile name so ends up in each of the messages, which are
// compared whole.
TEST_F(OperatorTest, PathsInFileMessagesAreEscaped) {
  TempDir other;
  // A directory name that would set the title, forge a line and start a control sequence.
  const std::string name = "d\x1b]0;owned\x07\r\nforged \xc2\x9b\x9b";
  const std::string d = other.file(name);
  const std::string shown = other.file("d\\x1b]0;owned\\x07\\x0d\\x0aforged \\u009b\\x9b");
  other.write(name + "/config.json", baseConfig().dump());
  other.write(name + "/file", "{}");
  // 2 << 20 is 2097152 bytes of blanks, twice the limit of 1048576 that the message names.
  other.write(name + "/big.json", std::string(2 << 20, ' '));
  ASSERT_EQ(mkdir((d + "/dir").c_str(), 0755), 0);
  // A plain open of a FIFO for reading waits until someone opens it for writing. Nobody does here,
  // so the run must recognise it as no regular file without waiting.
  ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0644), 0);
  // The beginning that the expected messages share: the configuration's path, a line break, and
  // the directory of the state.
  const std::string paths = shown + "/config.json\n" + shown;
  struct Case {
    const char* state;
    std::string out;
  } cases[] = {
      {"/none/x.json", "Config file is not Exist: \n" + paths + "/none/x.json\n" + shown +
                           "/none/x.json: No such file or directory\n"},
      {"/file/x.json", "Config file error: \n" + paths + "/file/x.json\n" + shown + "/file/x.json: Not a directory\n"},
      {"/fifo", "Json decode failed. read " + shown + "/fifo: not a regular file\nin " + shown + "/fifo\n"},
      {"/dir", "Json decode failed. read " + shown + "/dir: is a directory\nin " + shown + "/dir\n"},
      {"/big.json",
       "Json decode failed. read " + shown + "/big.json: larger than 1048576 bytes\nin " + shown + "/big.json\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    const auto r = runWith({"--config", d + "/config.json", "--state", d + c.state});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, c.out);
    // Independently of the exact text, each byte of the output has to be a line feed or printable
    // ASCII.
    for (const char ch : r.out) {
      // Without the cast a byte such as 0x9b may be negative where char is signed; as unsigned
      // char it is 155 and clearly fails the limit of 0x80.
      const auto b = static_cast<unsigned char>(ch);
      EXPECT_TRUE(b == '\n' || (b >= 0x20 && b != 0x7f && b < 0x80)) << int(b);
    }
  }
}

// The update itself works, but the directory does not allow the state to be replaced. With two
// passes the write fails twice: standard output must carry the message once, while the verbose log
// has a line for each attempt.
TEST_F(OperatorTest, StateThatCannotBeWrittenSaysSoOncePerRun) {
  // Root writes anywhere: the run is made as an ordinary user then.
  TempDir other;
  // Both temporary directories are opened for passing through, since the run may go on as another
  // user than the one who made them.
  ASSERT_EQ(chmod(other.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  const std::string before = databaseJsonText(knownIds());
  other.write("home/database.json", before, 0644);
  // Set after the file has been written into it. Without write permission on the directory no new
  // file can be made there, even though the state file exists.
  ASSERT_EQ(chmod(other.file("home").c_str(), 0555), 0);
  auto config = baseConfig();
  // Two passes, because with a single one a message per pass could not be told from a message per
  // run.
  config["loop"] = 2;
  config["logtime"] = 1;
  writeConfig(config);
  ASSERT_EQ(chown(dir_.file("config.json").c_str(), 65534, 65534), 0);  // the user's own, readable by it alone
  const std::string state = other.file("home/database.json");
  RunOptions o = options();
  o.args = {"--config", dir_.file("config.json"), "--state", state, "--verbose"};
  // Runs in the child process. The group has to change before the user, since a process that has
  // given up root may no longer change its group. Status 99 is one that no test here expects, so a
  // failed switch cannot pass for a result of the program, and _exit() leaves without running the
  // exit handlers copied from the test process.
  o.inChild = [] {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
  };
  const auto r = runChecked(o);
  EXPECT_EQ(r.status, 0);  // the record does hold the address
  EXPECT_EQ(value(aId_), "203.0.113.7");
  EXPECT_EQ(r.out, "state not written: " + state + ": Permission denied\n");
  const auto err = unstamped(r.err);
  // The 2 is the configured number of passes: each one tried to write and failed.
  EXPECT_EQ(std::count(err.begin(), err.end(), "state not written, kept as it was: " + state), 2);
  // The earlier state is intact, so a failed write costs the new address but not the old contents.
  EXPECT_EQ(other.read("home/database.json"), before);
}

// Each case sets up the state's directory with its modes and owners, runs --check and compares the
// warnings about that directory. Expected is a warning when somebody other than the state's owner
// can write the directory or the lock, or when the user of the check cannot write the directory.
// The status is 0 throughout: a warning does not fail the check.
TEST_F(OperatorTest, CheckWarnsWhereTheStateIsOpenToOthersOrNotKept) {
  const std::string writable = " can be written by other users (chmod go-w ";
  struct Case {
    const char* what;
    mode_t dirMode;
    mode_t lockMode;  // 0: no lock file
    bool asOrdinaryUser;
    std::vector<std::string> rows;  // the warning rows about the state, with D for its directory
    // Who owns the directory, the lock and the state (the check runs as root), and whether
    // the state is there yet.
    struct Owners {
      // If the three are left at 0, no owner is changed and the files stay with the user who made
      // them. As soon as one is set, the 0 of another means root.
      uid_t dir = 0, lock = 0, state = 0;
    } owners = {};
    // False for the service account's directory before its first run. Then there is no state whose
    // owner could be compared, and the directory's owner alone must not cause a warning.
    bool stateThere = true;
  } cases[] = {
      {"a directory only its owner writes", 0755, 0, false, {}},
      {"a directory every user may write", 0777, 0, false, {"warning  D" + writable + "D)"}},
      {"a sticky directory such as /tmp", 01777, 0, false, {"warning  D" + writable + "D)"}},
      {"a group that may write", 0775, 0, false, {"warning  D" + writable + "D)"}},
      {"a lock file others may write", 0755, 0666, false,
       {"warning  D/.database.json.lock" + writable + "D/.database.json.lock)"}},
      {"a directory this user cannot write", 0555, 0, true,
       {"warning  D cannot be written by this user; the state will not be kept"}},
      // The package's layout, checked by root: the service's account owns all three.
      {"the service account's directory, lock and state", 0700, 0600, false, {}, {65534, 65534, 65534}},
      {"the service account's directory, the state not there yet", 0700, 0, false, {}, {65534, 0, 0}, false},
      {"another user's directory around root's state", 0755, 0, false, {"warning  D" + writable + "D)"},
       {65534, 0, 0}},
      {"another user's lock beside root's state", 0755, 0600, false,
       {"warning  D/.database.json.lock" + writable + "D/.database.json.lock)"}, {0, 65534, 0}},
      {"the account's directory and state, another user's lock", 0700, 0600, false,
       {"warning  D/.database.json.lock" + writable + "D/.database.json.lock)"}, {65534, 65533, 65534}},
  };
  writeConfig(baseConfig());
  ASSERT_EQ(chown(dir_.file("config.json").c_str(), 65534, 65534), 0);  // readable by the ordinary user alone
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool owned = c.owners.dir || c.owners.lock || c.owners.state;
    if ((c.asOrdinaryUser || owned) && geteuid() != 0) GTEST_SKIP() << "another user's files need root";
    TempDir other;
    ASSERT_EQ(chmod(other.path().c_str(), 0755), 0);
    const std::string home = other.file("home");
    // Does nothing unless the case names an owner. Then it is applied to each of the files made,
    // so that the 0 entries are set to root as well.
    const auto own = [&](const std::string& path, uid_t uid) {
      if (owned) {
        EXPECT_EQ(chown(path.c_str(), uid, uid), 0) << path;
      }
    };
    if (c.stateThere) {
      other.write("home/database.json", databaseJsonText(knownIds()), 0644);
      own(other.file("home/database.json"), c.owners.state);
    } else {
      // With a state to write, its directory comes into being along with it; without one it has to
      // be made here.
      ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    }
    if (c.lockMode) {
      other.write("home/.database.json.lock", "", c.lockMode);
      own(other.file("home/.database.json.lock"), c.owners.lock);
    }
    own(home, c.owners.dir);
    // The mode is set last and with chmod(). The mode given to mkdir() is reduced by the umask,
    // under which 0777 can become 0755, and with 0555 in place earlier the files could not be put
    // in by an ordinary user.
    ASSERT_EQ(chmod(home.c_str(), c.dirMode), 0);
    RunOptions o = options();
    o.args = {"--check", "--config", dir_.file("config.json"), "--state", other.file("home/database.json")};
    if (c.asOrdinaryUser) {
      // Root is not held back by the mode 0555, so the warning about a directory that cannot be
      // written needs a check that runs as an ordinary user. The group is again given up before
      // the user.
      o.inChild = [] {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
      };
    }
    const auto r = runChecked(o);
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<std::string> rows;
    for (const auto& line : lines(r.out)) {
      // Warnings that do not mention the state's directory, such as one about the configuration,
      // are not part of this comparison.
      if (line.starts_with("warning") && line.find(other.file("home")) != std::string::npos) {
        // The temporary path differs in each case, so it is replaced by the D of the expected
        // rows. The replacement covers each occurrence, as a row can name the directory twice:
        // once as the subject and once in the chmod advice.
        rows.push_back(std::regex_replace(line, std::regex(other.file("home")), "D"));
      }
    }
    // The lists are compared whole. A case with no rows therefore demands that there be no warning
    // about the directory.
    EXPECT_EQ(rows, c.rows) << r.out;
  }
}

// --- --check ----------------------------------------------------------------

TEST_F(OperatorTest, CheckReportsAndChangesNothing) {
  const std::string cfg = dir_.file("config.json");
  const std::string dns = dnsOrigin(), lookup = lookupOrigin(), lookup6 = lookupOrigin("/v6");
  const std::string accepted = "service " + dns + ": credentials and zone example.com accepted";
  struct Case {
    std::string name;
    std::function<void(nlohmann::json&)> edit;  // of the good configuration
    std::function<void()> prepare;              // of the stand-ins
    int mode;
    int status;
    std::vector<std::string> lines;      // each a whole line of the report
    // For rows of which just a part is known, such as an error with a varying text at its end. A
    // line break at the start of a fragment ties it to the beginning of a row.
    std::vector<std::string> fragments;  // each somewhere in it
    std::vector<std::string> absent;
    std::vector<std::string> args = {};  // besides --check
    // The number of DescribeDomainRecords requests the check sends. It is 1 where a case switches
    // IPv6 off, and 0 with an empty key, where the check is not sent at all. A fault in the
    // sources does not lower it: the record is still asked for.
    int describes = 2;                    // one per family
  } cases[] = {
      {"good", [](nlohmann::json&) {}, [] {}, 0600, 0,
       {"config   " + cfg, "state    " + dir_.file("database.json"), "A        " + accepted,
        "A        record home.example.com: id " + aId_ + ", value 198.51.100.1",
        "A        lookup " + lookup + ": status 200, \"203.0.113.7\" (an IPv4 address)",
        "A        would update A home.example.com 198.51.100.1 -> 203.0.113.7", "AAAA     " + accepted,
        "AAAA     record home.example.com: id " + aaaaId_ + ", value 2001:db8::1",
        "AAAA     lookup " + lookup6 + ": status 200, \"2001:db8::7\" (an IPv6 address)",
        "AAAA     would update AAAA home.example.com 2001:db8::1 -> 2001:db8::7"},
       {},
       {"warning", "setting"}},
      {"up to date", [](nlohmann::json&) {}, [this] { lookup_.setAddresses("198.51.100.1", "2001:db8::1"); }, 0600, 0,
       {"A        up to date A home.example.com 198.51.100.1",
        "AAAA     up to date AAAA home.example.com 2001:db8::1"},
       {},
       {"would update"}},
      {"typo'd keys",
       [](nlohmann::json& c) {
         // The misspelt key takes the place of the right one, so IPv4 is left without a source.
         // That is why a mere unknown setting goes together with status 3 here: the lookup has no
         // URL and gives no address.
         c["ipv4hots"] = c["ipv4host"];
         c.erase("ipv4host");
         c["colour"] = "blue";
         c["LOOP"] = 1;  // matches "loop" regardless of case: known
       },
       [] {}, 0600, 3,
       {"setting  ipv4hots: unknown setting (did you mean ipv4host?)", "setting  colour: unknown setting",
        "A        lookup: no URL set", "A        cannot update A home.example.com: the lookup gave no address"},
       {},
       {"LOOP"}},
      {"readable by all", [](nlohmann::json&) {}, [] {}, 0644, 0,
       {"warning  " + cfg + " can be read by every user, and it holds the secret (chmod o-rwx " + cfg + ")"}, {}, {}},
      {"wrong secret", [](nlohmann::json& c) { c["appsecret"] = "not-the-secret"; }, [] {}, 0600, 3,
       {"A        cannot update A home.example.com: the service refused the check (SignatureDoesNotMatch)"},
       {"\nA        service " + dns + ": Aliyun API Error: RequestId: ",
        "Status Code: 400 Code: SignatureDoesNotMatch"},
       {"accepted", "record", "did not answer"}},
      // A run would send nothing and end with 0, but the key is broken: the check is not green.
      {"wrong secret, state current", [](nlohmann::json& c) { c["appsecret"] = "not-the-secret"; },
       [this] { writeState(knownIds("203.0.113.7", "2001:db8::7")); }, 0600, 3,
       {"A        cannot update A home.example.com: the service refused the check (SignatureDoesNotMatch)",
        "AAAA     cannot update AAAA home.example.com: the service refused the check (SignatureDoesNotMatch)"},
       {},
       {"--verify would repair it", "did not answer", "would send nothing"}},
      {"service does not answer, state current", [](nlohmann::json&) {},
       [this] {
         // Replaces the state written by the loop. The stored addresses now equal those of the
         // lookup, so a run would have nothing to send, yet the unanswered check has to end with
         // 3.
         writeState(knownIds("203.0.113.7", "2001:db8::7"));
         HttpReply dropped;
         dropped.drop = true;
         // The reply is dropped twice, once for the request of each family.
         dns_.misbehave("DescribeDomainRecords", dropped, 2);
       },
       0600, 3,
       {"A        cannot update A home.example.com: the service did not answer the check",
        "AAAA     cannot update AAAA home.example.com: the service did not answer the check"},
       {"\nA        service " + dns + ": Aliyun API Error: RequestId:  Status Code: -1 "},
       {"--verify would repair it", "refused", "would send nothing"}},
      {"missing record", [](nlohmann::json& c) { c["key"] = "office"; }, [] {}, 0600, 3,
       {"A        " + accepted, "A        record office.example.com: missing",
        "A        cannot update A office.example.com: no A record office.example.com"},
       {},
       {}},
      {"missing record, state current", [](nlohmann::json& c) { c["key"] = "office"; },
       [this] { writeState(knownIds("203.0.113.7", "2001:db8::7")); }, 0600, 3,
       {"A        record office.example.com: missing",
        "A        cannot update A office.example.com: no A record office.example.com"},
       {},
       {"--verify would repair it"}},
      {"record changed elsewhere", [](nlohmann::json&) {},
       [this] { writeState(knownIds("203.0.113.7", "2001:db8::7")); }, 0600, 0,
       {"A        would send nothing for A home.example.com: database.json holds 203.0.113.7 already, but the "
        "record holds 198.51.100.1 (--verify would repair it)"},
       {},
       {"would update", "cannot update"}},
      {"record changed elsewhere, with --verify", [](nlohmann::json&) {},
       [this] { writeState(knownIds("203.0.113.7", "2001:db8::7")); }, 0600, 0,
       {"A        would update A home.example.com 198.51.100.1 -> 203.0.113.7",
        "AAAA     would update AAAA home.example.com 2001:db8::1 -> 2001:db8::7"},
       {},
       {"would send nothing"},
       {"--verify"}},
      {"empty key", [](nlohmann::json& c) { c["key"] = ""; }, [] {}, 0600, 3,
       {"A        service " + dns + ": config.json: \"key\" is empty",
        "A        cannot update A .example.com: the check was not sent"},
       {},
       {"accepted"},
       {},
       0},
      {"lookup answers HTML",
       [](nlohmann::json&) {},
       [this] {
         // The body is no address and contains an escape byte. The report quotes it as \x1b, and
         // the raw byte is among the texts that must be absent.
         HttpReply page;
         page.body = "<html><body>\x1b[2Jhi</body></html>";
         lookup_.queue(page);
       },
       0600, 3,
       {"A        lookup " + lookup + ": status 200, \"<html><body>\\x1b[2Jhi</body></html>\" (not an IPv4 address)",
        "A        cannot update A home.example.com: the lookup gave no address"},
       {},
       {"\x1b"}},
      {"several sources, two agreeing",
       [this](nlohmann::json& c) {
         // The URLs differ in their query and count as separate sources. With an agreement of 2,
         // the first two settle IPv4, so the check asks the third as well but notes that a run
         // would not. For IPv6 the interface does not exist, and both remaining sources are needed
         // to reach 2.
         c["ipv4hosts"] = {lookup_.url("/v4"), lookup_.url("/v4?second"), lookup_.url("/v4?third")};
         c["agree"] = 2;
         c["ipv6hosts"] = {"iface:ddns-test-none", lookup_.url("/v6"), lookup_.url("/v6?second")};
       },
       [] {}, 0600, 0,
       {"A        ipv4host is not used: ipv4hosts takes its place",
        "A        lookup " + lookup + ": status 200, \"203.0.113.7\" (an IPv4 address)",
        "A        lookup " + lookup + ": status 200, \"203.0.113.7\" (an IPv4 address) (a run would not ask it)",
        "A        agreed: 2 of 3 sources gave 203.0.113.7",
        "A        would update A home.example.com 198.51.100.1 -> 203.0.113.7",
        "AAAA     lookup iface:ddns-test-none: no interface ddns-test-none",
        "AAAA     agreed: 2 of 3 sources gave 2001:db8::7",
        "AAAA     would update AAAA home.example.com 2001:db8::1 -> 2001:db8::7"},
       {},
       {"lookup failed"}},
      {"sources that are one service",
       [this](nlohmann::json& c) {
         // The first redirects to the second; the third spells the second otherwise.
         c["ipv4hosts"] = {lookup_.url("/v4?moved"), lookup_.url("/v4"), "HTTP" + lookup_.url("/v4").substr(4) + "#x"};
         // IPv6 is switched off, which leaves the three IPv4 spellings of one service and a single
         // record check.
         c["ipv6"] = 0;
       },
       [this] {
         // The redirect takes the first source to the address of the second, so their equal
         // answers are one voice and count as 1 of 1. The third has its scheme in capitals and a
         // fragment at its end, neither of which changes what is fetched, so it is recognised
         // without being asked.
         HttpReply moved;
         moved.status = 302;
         moved.headers = {{"Location", lookup_.url("/v4")}};
         lookup_.queue(moved);
       },
       0600, 0,
       {"A        lookup " + lookup + ": status 200, \"203.0.113.7\" (an IPv4 address)",
        "A        lookup " + lookup + ": status 200, \"203.0.113.7\" (an IPv4 address) (the same service as source 1)",
        "A        lookup " + lookup + ": not asked (the same service as source 1)",
        "A        agreed: 1 of 1 source gave 203.0.113.7"},
       {},
       {"a run would not ask it", "counts once"},
       {},
       1},
      {"an address that cannot be public",
       [](nlohmann::json& c) { c["ipv6"] = 0; },
       [this] {
         HttpReply shared;
         shared.body = "100.64.3.2";
         lookup_.queue(shared);
       },
       0600, 3,
       {"A        lookup " + lookup + ": status 200, \"100.64.3.2\" (not a public address)",
        "A        cannot update A home.example.com: the lookup gave no address"},
       {},
       {"lookup failed"},
       {},
       1},
      {"a configuration fault",
       [](nlohmann::json& c) { c["agree"] = 2; },
       [] {}, 0600, 3,
       {"A        config.json: \"agree\" is 2, but IPv4 has 1 source",
        "A        cannot update A home.example.com: the configuration is at fault",
        "AAAA     config.json: \"agree\" is 2, but IPv6 has 1 source"},
       {},
       {"lookup "}},
      {"an agreement of its own for each family",
       [](nlohmann::json& c) {
         // A family's own setting replaces the common one. IPv4 needs 1 and has 1 source, so its
         // update stands; IPv6 needs 2 and has 1, which is a fault. The message has to name
         // ipv6agree, the setting that applied, and not agree.
         c["agree"] = 2;
         c["ipv4agree"] = 1;  // in place of agree for IPv4
         c["ipv6agree"] = 2;
       },
       [] {}, 0600, 3,
       {"A        would update A home.example.com 198.51.100.1 -> 203.0.113.7",
        "AAAA     config.json: \"ipv6agree\" is 2, but IPv6 has 1 source",
        "AAAA     cannot update AAAA home.example.com: the configuration is at fault"},
       {},
       {"\"agree\"", "AAAA     lookup "}},
      {"a suffix that leaves no host part",
       [](nlohmann::json& c) { c["ipv6suffix"] = "2001:db8::"; },
       [] {}, 0600, 3,
       {"AAAA     config.json: \"ipv6suffix\" leaves no host part",
        "AAAA     cannot update AAAA home.example.com: the configuration is at fault",
        "A        would update A home.example.com 198.51.100.1 -> 203.0.113.7"},
       {},
       {"AAAA     lookup "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = baseConfig();
    config["ipv6"] = 1;
    c.edit(config);
    dir_.write("config.json", config.dump(2), c.mode);
    writeState(knownIds("198.51.100.1", "2001:db8::1"));
    lookup_.setAddresses("203.0.113.7", "2001:db8::7");
    // Comes after the usual state and addresses have been written, since a case may replace either
    // of them.
    c.prepare();
    // The count, the directory listing and the stamp are taken after prepare(), whose own writes
    // would otherwise look like changes made by the check.
    const int describesBefore = dns_.count("DescribeDomainRecords");
    const auto names = dir_.list();
    const FileStamp state = stamp(dir_.file("database.json"));

    std::vector<std::string> args = {"--check"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = runWith(args);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_EQ(r.err, "");
    for (const auto& line : c.lines) EXPECT_TRUE(hasLine(r.out, line)) << line << "\n---\n" << r.out;
    for (const auto& f : c.fragments) EXPECT_NE(r.out.find(f), std::string::npos) << f << "\n---\n" << r.out;
    for (const auto& a : c.absent) EXPECT_EQ(r.out.find(a), std::string::npos) << a << "\n---\n" << r.out;
    EXPECT_EQ(dns_.count("DescribeDomainRecords") - describesBefore, c.describes);
    // Holds for the whole table, including the cases whose report says "would update".
    EXPECT_EQ(dns_.count("UpdateDomainRecord"), 0);
    EXPECT_EQ(dir_.list(), names);  // no lock file, no temporary file
    EXPECT_EQ(stamp(dir_.file("database.json")), state);
  }
  EXPECT_EQ(value(aId_), "198.51.100.1");
  EXPECT_EQ(value(aaaaId_), "2001:db8::1");
}

// Fixes the complete report for one good configuration: the order of the rows, their column widths
// and the row for a family that is off. The table above asks for single rows and would not notice
// an extra one.
TEST_F(OperatorTest, CheckOfTheFullGoodReport) {
  auto config = baseConfig();
  config["ipv6"] = 0;
  // Mode 0600, as a file readable by every user would add a warning row.
  dir_.write("config.json", config.dump(2), 0600);
  writeState(knownIds());
  const auto r = runWith({"--check"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "config   " + dir_.file("config.json") + "\n" +
                       "state    " + dir_.file("database.json") + "\n" +
                       "secret   from config.json\n" +
                       "appid    from config.json\n" +
                       "A        service " + dnsOrigin() + ": credentials and zone example.com accepted\n" +
                       "A        record home.example.com: id " + aId_ + ", value 198.51.100.1\n" +
                       "A        lookup " + lookupOrigin() + ": status 200, \"203.0.113.7\" (an IPv4 address)\n" +
                       "A        would update A home.example.com 198.51.100.1 -> 203.0.113.7\n" +
                       "AAAA     off (ipv6 is not 1)\n");
}

// What the check tells of the configuration, a run warns of once: the unknown settings
// (with the nearest key, at most 20 then a count) and a secret every user may read; and
// a configuration that switches no family on is a fault, for the check too.
TEST_F(OperatorTest, RunWarnsOfWhatTheCheckKnows) {
  // Each case makes two passes and compares the output exactly, so a warning repeated in the
  // second pass would fail. Warnings alone leave the status at 0 and the update happens; without a
  // family switched on the run ends with 2 before it asks anything.
  const std::string cfg = dir_.file("config.json");
  const std::string readable =
      cfg + " can be read by every user, and it holds the secret (chmod o-rwx " + cfg + ")\n";
  const std::string noFamily = "config.json: no address family is switched on (\"ipv4\" and \"ipv6\" are not 1)\n";
  TempDir creds;
  // Stands in for a credentials directory with the right secret in it. The case that uses it
  // leaves config.json readable by all and expects no warning from a run.
  creds.write("appsecret", kSecret, 0600);
  struct Case {
    const char* what;
    std::function<void(nlohmann::json&)> edit;  // of the good configuration, IPv4 only, two passes
    int mode;
    std::map<std::string, std::optional<std::string>> env;
    int status;
    std::string out;
  } cases[] = {
      {"typo'd keys", [](nlohmann::json& c) {
         // nlohmann::json keeps the keys of an object sorted, so "colour" is written to the file
         // before "ipv4hots" whatever the order here; the expected warnings have the same order.
         c["ipv4hots"] = "https://ipv4.example.net";
         c["colour"] = "blue";
         c["LOOP"] = 2;  // matches "loop" regardless of case: known
       }, 0600, {}, 0,
       "config.json: unknown setting \"colour\"\n"
       "config.json: unknown setting \"ipv4hots\" (did you mean \"ipv4host\"?)\n"},
      {"inside an entry of hosts", [](nlohmann::json& c) {
         // Two kinds of wrong key in one entry: `agree` exists, but for the run as a whole, and
         // `domian` is near to a setting of a name. The messages point to the entry by its index,
         // hosts[0].
         c["hosts"] = {{{"key", "www"}, {"domian", "example.org"}, {"agree", 2}}};
       }, 0600, {}, 0,
       "config.json: unknown setting \"hosts[0].agree\" (a setting of the run, not of a name)\n"
       "config.json: unknown setting \"hosts[0].domian\" (did you mean \"domain\"?)\n"},
      {"twenty-five of them", [](nlohmann::json& c) {
         // The names run from zz-unknown-100 to zz-unknown-124. With three digits each, sorting
         // them as text keeps the order of the numbers: those up to 119 are named, and the
         // remaining 5 appear as a count.
         for (int i = 0; i < 25; ++i) c["zz-unknown-" + std::to_string(100 + i)] = i;
       }, 0600, {}, 0,
       [] {
         std::string out;
         for (int i = 0; i < 20; ++i) out += "config.json: unknown setting \"zz-unknown-" + std::to_string(100 + i) + "\"\n";
         return out + "config.json: and 5 more unknown settings\n";
       }()},
      {"readable by every user", [](nlohmann::json&) {}, 0644, {}, 0, readable},
      {"readable by its group only", [](nlohmann::json&) {}, 0640, {}, 0, ""},
      // The secret in use is the credential's: the one config.json still holds is --check's to tell.
      {"readable, the secret from a credential", [](nlohmann::json&) {}, 0644,
       {{"CREDENTIALS_DIRECTORY", creds.path()}}, 0, ""},
      {"a typo that switches nothing on", [](nlohmann::json& c) {
         // Removing ipv4 and adding a misspelt one leaves no family on. Both warnings have to come
         // before the fault, since the unknown setting is what explains it.
         c.erase("ipv4");
         c["ipv_4"] = 1;
       }, 0644, {}, 2,
       "config.json: unknown setting \"ipv_4\" (did you mean \"ipv4\"?)\n" + readable + noFamily},
      {"with hosts, no name with a family on", [](nlohmann::json& c) {
         // The entry sets ipv6 to 0 and says nothing of ipv4, which is 0 at the top level. So
         // there is no name left with a family to update.
         c["ipv4"] = 0;
         c["hosts"] = {{{"key", "www"}, {"ipv6", 0}}};
       }, 0600, {}, 2, noFamily},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto config = baseConfig();
    config["loop"] = 2;
    c.edit(config);
    dir_.write("config.json", config.dump(2), c.mode);
    writeState(knownIds());
    setValue(aId_, "198.51.100.1");
    const int requests = dns_.count("*");
    const auto lookups = lookup_.count();
    RunOptions o = options(c.env);
    const auto r = runChecked(o);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    // Shows the difference between a warning and a fault at the record: updated with status 0,
    // still the old address with status 2.
    EXPECT_EQ(value(aId_), c.status == 0 ? "203.0.113.7" : "198.51.100.1");
    if (c.status == 2) {
      // A check of it ends with the same lines before its report, and the same status.
      EXPECT_EQ(dns_.count("*"), requests);
      EXPECT_EQ(lookup_.count(), lookups);
      EXPECT_EQ(state(), knownIds());
      // The options are used again, so the check runs in the same environment as the run and
      // differs from it by one argument.
      o.args = {"--check"};
      const auto check = runChecked(o);
      EXPECT_EQ(check.status, 2);
      EXPECT_EQ(check.out, c.out);
      EXPECT_EQ(dns_.count("*"), requests);
    }
  }
}

// On the journal the warnings of the configuration are warnings, and the lines of a fault
// (a decode failure's two among them) failures.
TEST_F(OperatorTest, JournalPrioritiesOfTheConfigurationLines) {
  // One configuration with two warnings and a fault, so that both priorities appear in one run.
  // The journal reads the priority at the start of each line, as the syslog level: 4 is a warning,
  // 3 an error.
  const std::string cfg = dir_.file("config.json");
  auto config = baseConfig();
  config["ipv4"] = 0;
  config["ipv_4"] = 1;
  dir_.write("config.json", config.dump(2), 0644);
  writeState(knownIds());
  RunOptions o = options();
  o.wrapper = journalStreamWrapper();
  auto r = runChecked(o);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "<4>config.json: unknown setting \"ipv_4\" (did you mean \"ipv4\"?)\n"
                   "<4>" + cfg + " can be read by every user, and it holds the secret (chmod o-rwx " + cfg + ")\n"
                   "<3>config.json: no address family is switched on (\"ipv4\" and \"ipv6\" are not 1)\n");
  // A number where the state needs a string. The configuration still has its faults, but the
  // output consists of the decode failure alone, so reading the state comes before the
  // configuration's warnings. Each of the two lines needs a prefix of its own.
  dir_.write("database.json", "{\"ipv4\": 4}");
  r = runChecked(o);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "<3>Json decode failed. cannot decode number into Database.ipv4 of type string\n<3>in " +
                       dir_.file("database.json") + "\n");
}

// A row carries several outside texts, each cut at its own bound, and is bounded as a
// whole too: at most 512 bytes, cut at a character boundary with the number of bytes
// cut. The service's long error (its texts two-byte characters, the cut landing on either
// byte of one by the length of the RequestId before them), and a name's record row.
TEST_F(OperatorTest, CheckRowsStayWithinTheirBound) {
  const std::string twoByte = "\xc3\xa9";  // é
  std::string longValue;
  // 200 characters of two bytes each make 400 bytes; the refusal's message holds the text twice,
  // which is 800 and well beyond a row's 512.
  for (int i = 0; i < 200; ++i) longValue += twoByte;
  const std::string longKey(200, 'v');
  const std::string longId(200, '9');
  // Returns the preparation as a function to be called later in the loop, which is why the length
  // and the text are captured by value. An id of 101 bytes in place of 100 moves everything after
  // it by one byte, so that a cut at the same place meets the other half of a two-byte character.
  const auto refusal = [&](std::size_t idLength) {
    return [this, idLength, longValue] {
      HttpReply refused;
      refused.status = 400;
      refused.headers = {{"Content-Type", "application/json"}};
      refused.body = nlohmann::json{{"RequestId", std::string(idLength, 'r')}, {"Code", "Refused"},
                                    {"Message", longValue + longValue}}
                         .dump();
      dns_.misbehave("DescribeDomainRecords", refused, 1);
    };
  };
  struct Case {
    const char* what;
    std::function<void(nlohmann::json&)> edit;
    std::function<void()> prepare;
    // For the long name the start itself shows a cut of one text: 200 letters and the 12 of
    // ".example.com" make 212 bytes, of which 120 are kept and 92 are reported as cut.
    std::string rowStart;  // the row that is cut
  } cases[] = {
      {"the service's error", [](nlohmann::json&) {}, refusal(100), "A        service " + dnsOrigin() + ": "},
      {"the service's error, one byte on", [](nlohmann::json&) {}, refusal(101),
       "A        service " + dnsOrigin() + ": "},
      {"a name's record",
       [&](nlohmann::json& c) {
         c["key"] = "";
         c["hosts"] = {{{"key", longKey}}};
       },
       [&] {
         dns_.addRecord({.RecordId = longId, .DomainName = "example.com", .RR = longKey, .Type = "A",
                         .Value = longValue});
       },
       "A " + std::string(120, 'v') + "...[92 bytes cut]  record "},
  };
  // Tied to the end of the row, because the same marker can also stand in the middle, where a
  // single text was shortened. The group holds the number of bytes cut.
  const std::regex marker(R"(\.\.\.\[(\d+) bytes cut\]$)");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto config = baseConfig();
    c.edit(config);
    dir_.write("config.json", config.dump(2), 0600);
    writeState({});
    c.prepare();
    const auto r = runWith({"--check"});
    // Records that a row with the expected start was found. Without it, the loop would pass when
    // the report did not contain the row at all.
    bool cut = false;
    for (const auto& line : lines(r.out)) {
      EXPECT_LE(line.size(), 512u) << line;
      // printable() leaves a clean row as it is. Half a character left by the cut would not be
      // valid UTF-8, would be escaped, and the two texts would differ.
      EXPECT_EQ(util::printable(line), line) << "not whole UTF-8 characters: " << line;
      // The limits above hold for each row of the report; the marker is required just in the one
      // this case is about.
      if (!line.starts_with(c.rowStart)) continue;
      cut = true;
      std::smatch m;
      ASSERT_TRUE(std::regex_search(line, m, marker)) << line;
      // To end at a character boundary the cut may give up at most 3 bytes. A shortened row
      // therefore has 509 to 512 bytes, the marker included.
      EXPECT_GE(line.size(), 512u - 3) << "cut short: " << line;  // a character is at most 4 bytes
      EXPECT_GT(std::stoul(m[1]), 0u);
    }
    EXPECT_TRUE(cut) << r.out;
  }
}

// Three names in two zones: the top-level one with both families, an IPv4-only entry
// whose state lies in the state's `hosts`, and the zone's own name in a second zone,
// whose AAAA record is missing.
TEST_F(OperatorTest, CheckOfSeveralNames) {
  const std::string vpnId = dns_.addRecord({.DomainName = "example.com", .RR = "vpn", .Type = "A", .Value = "198.51.100.2"});
  const std::string orgId = dns_.addRecord({.DomainName = "example.org", .RR = "@", .Type = "A", .Value = "198.51.100.3"});
  const std::string dns = dnsOrigin();
  const auto accepted = [&](const std::string& zone) {
    return "A        service " + dns + ": credentials and zone " + zone + " accepted";
  };
  // The state has this name's address as current while its record holds another. A check without
  // --verify reports that nothing would be sent; with it, the same row turns into an update.
  const std::string vpnHeld = "A vpn.example.com  would send nothing for A vpn.example.com: database.json holds "
                              "203.0.113.7 already, but the record holds 198.51.100.2 (--verify would repair it)";
  // The rows in their order: settings, one lookup per family for all names, then the names by
  // zone. The "accepted" row of a zone comes once, before its first name, and later names in that
  // zone do not repeat it.
  const std::vector<std::string> report = {
      "setting  hosts[0].agree: unknown setting (a setting of the run, not of a name)",
      "A        lookup " + lookupOrigin() + ": status 200, \"203.0.113.7\" (an IPv4 address)",
      "AAAA     lookup " + lookupOrigin("/v6") + ": status 200, \"2001:db8::7\" (an IPv6 address)",
      accepted("example.com"),
      "A home.example.com  record home.example.com: id " + aId_ + ", value 198.51.100.1",
      "A home.example.com  would update A home.example.com 198.51.100.1 -> 203.0.113.7",
      "AAAA home.example.com  record home.example.com: id " + aaaaId_ + ", value 2001:db8::1",
      "AAAA home.example.com  would update AAAA home.example.com 2001:db8::1 -> 2001:db8::7",
      "A vpn.example.com  record vpn.example.com: id " + vpnId + ", value 198.51.100.2",
      vpnHeld,
      "AAAA vpn.example.com  off (ipv6 is not 1)",
      accepted("example.org"),
      "A example.org  record example.org: id " + orgId + ", value 198.51.100.3",
      "A example.org  would update A example.org 198.51.100.3 -> 203.0.113.7",
      "AAAA example.org  record example.org: missing",
      "AAAA example.org  cannot update AAAA example.org: no AAAA record example.org",
  };
  // Makes the expected rows of a case from the common report by replacing whole rows. A row that
  // is not found is reported as a failure; otherwise a change to the report could leave a case
  // comparing against the unchanged list unnoticed.
  const auto with = [&](std::vector<std::pair<std::string, std::string>> replaced) {
    std::vector<std::string> lines = report;
    for (const auto& [from, to] : replaced) {
      const auto at = std::find(lines.begin(), lines.end(), from);
      if (at != lines.end()) *at = to;
      else ADD_FAILURE() << "no row " << from;
    }
    return lines;
  };
  struct Case {
    std::string name;
    std::vector<std::string> args;  // besides --check
    std::function<void(nlohmann::json&)> prepare;  // of the stand-ins, or of the configuration
    int status;
    std::vector<std::string> rows;  // after the four rows of the files and the key
  } cases[] = {
      {"as it stands", {}, [](nlohmann::json&) {}, 3, report},
      {"with --verify", {"--verify"}, [](nlohmann::json&) {}, 3,
       with({{vpnHeld, "A vpn.example.com  would update A vpn.example.com 198.51.100.2 -> 203.0.113.7"}})},
      // The zone's row tells of its first check; a later one that ends otherwise has a row of its
      // own, and the checks after it, which end as it did, have none.
      {"the first check unanswered", {}, [&](nlohmann::json&) {
         HttpReply dropped;
         dropped.drop = true;
         // Dropped once, so the first check, home's A record, has no answer and the ones after it
         // succeed. The expected rows stay empty because the error's text varies; this case is
         // checked piece by piece at the end of the loop.
         dns_.misbehave("DescribeDomainRecords", dropped, 1);
       }, 3, {}},
      // One lookup for every name: without a source, no name's record can be updated.
      {"no IPv6 source", {}, [](nlohmann::json& c) { c["ipv6host"] = ""; }, 3,
       with({{"AAAA     lookup " + lookupOrigin("/v6") + ": status 200, \"2001:db8::7\" (an IPv6 address)",
              "AAAA     lookup: no URL set"},
             {"AAAA home.example.com  would update AAAA home.example.com 2001:db8::1 -> 2001:db8::7",
              "AAAA home.example.com  cannot update AAAA home.example.com: the lookup gave no address"},
             {"AAAA example.org  cannot update AAAA example.org: no AAAA record example.org",
              "AAAA example.org  cannot update AAAA example.org: the lookup gave no address"}})},
      {"every record there", {}, [&](nlohmann::json&) {
         dns_.addRecord(
             {.RecordId = "200001", .DomainName = "example.org", .RR = "@", .Type = "AAAA", .Value = "2001:db8::7"});
       }, 0,
       with({{"AAAA example.org  record example.org: missing",
              "AAAA example.org  record example.org: id 200001, value 2001:db8::7"},
             {"AAAA example.org  cannot update AAAA example.org: no AAAA record example.org",
              "AAAA example.org  up to date AAAA example.org 2001:db8::7"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = baseConfig();
    config["ipv6"] = 1;
    // The vpn entry switches IPv6 off for itself, and its `agree` is the unknown setting of the
    // first row. The second entry names another zone and has its own name "@" in it; it takes ipv6
    // from the top level.
    config["hosts"] = {{{"key", "vpn"}, {"ipv6", 0}, {"agree", 2}}, {{"key", "@"}, {"domain", "example.org"}}};
    Database db = knownIds("198.51.100.1", "2001:db8::1");
    db.Hosts = {{"example.com", "VPN", "203.0.113.7", vpnId, "", ""}};  // matched letter case aside
    writeState(db);
    c.prepare(config);
    dir_.write("config.json", config.dump(2), 0600);
    const int describesBefore = dns_.count("DescribeDomainRecords");
    const FileStamp state = stamp(dir_.file("database.json"));
    std::vector<std::string> args = {"--check"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = runWith(args);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_EQ(r.err, "");
    // One check per name and family switched on; nothing sent, nothing written.
    EXPECT_EQ(dns_.count("DescribeDomainRecords") - describesBefore, 5);
    EXPECT_EQ(dns_.count("UpdateDomainRecord"), 0);
    EXPECT_EQ(stamp(dir_.file("database.json")), state);
    auto rows = lines(r.out);
    ASSERT_GE(rows.size(), 4u) << r.out;
    rows.erase(rows.begin(), rows.begin() + 4);
    if (!c.rows.empty()) {
      EXPECT_EQ(rows, c.rows) << r.out;
      continue;
    }
    // Just the case with the unanswered check gets here. Rows 0 to 2 are the setting and the
    // lookups as usual; rows 3 to 5 are the error, home's refusal and the zone accepted by the
    // AAAA check, in place of the three rows at 3 to 5 of the report. From index 6 both lists must
    // be the same again.
    ASSERT_GE(rows.size(), 7u) << r.out;
    EXPECT_TRUE(rows[3].starts_with("A        service " + dns + ": Aliyun API Error: RequestId:  Status Code: -1 "))
        << r.out;
    EXPECT_EQ(rows[4], "A home.example.com  cannot update A home.example.com: the service did not answer the check");
    EXPECT_EQ(rows[5], "AAAA home.example.com  service " + dns + ": credentials and zone example.com accepted");
    EXPECT_EQ(std::vector<std::string>(rows.begin() + 6, rows.end()),
              std::vector<std::string>(report.begin() + 6, report.end()));
    // Nothing of the misbehaviour may be left for the next case, whose checks have to be answered.
    dns_.clearMisbehaviour();
  }
}

// --- --verify ---------------------------------------------------------------

TEST_F(OperatorTest, VerifySetsBackARecordChangedByHand) {
  struct Case {
    std::vector<std::string> args;
    std::string valueAfter;
    // Two passes run in each case. With --verify the first pass asks for the record and updates
    // it, and the second asks again and finds it right, hence three requests. The plain run trusts
    // its state in both passes and sends none.
    std::vector<std::string> actions;  // requests, in order
  } cases[] = {
      {{}, "198.51.100.77", {}},
      {{"--verify"}, "203.0.113.7", {"DescribeDomainRecords", "UpdateDomainRecord", "DescribeDomainRecords"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "plain run" : c.args.front());
    auto config = baseConfig();
    config["loop"] = 2;
    writeConfig(config);
    writeState(knownIds("203.0.113.7"));  // what the lookup answers: no change
    // The change made by hand: the record now differs from the state, while the state and the
    // lookup agree. Without --verify a run has no way to notice.
    setValue(aId_, "198.51.100.77");
    const std::size_t seen = dns_.requests().size();
    const auto r = runWith(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(value(aId_), c.valueAfter);
    std::vector<std::string> actions;
    const auto requests = dns_.requests();
    for (std::size_t i = seen; i < requests.size(); ++i) actions.push_back(requests[i].action);
    EXPECT_EQ(actions, c.actions);
    EXPECT_TRUE(dns_.allVerified()) << dns_.problemsReport();
  }
}

// --- the journal's priorities -------------------------------------------------

TEST_F(OperatorTest, JournalPrioritiesOnlyOnTheStreamJournalStreamNames) {
  // A refused key (failure lines on standard output), a refused time-out (a warning on
  // standard error) and --verbose (debug lines on standard error). A shell in between
  // sets JOURNAL_STREAM to the device and inode of the stream named, as systemd does.
  auto config = baseConfig();
  // A wrong secret gets the key refused, which produces the failure lines on standard output and
  // the status 3 expected below.
  config["appsecret"] = "not-the-secret";
  writeConfig(config);
  writeState({});
  const auto runWithJournal = [&](const std::string& journal, const std::string& redirect = "") {
    RunOptions o = options({{"HttpTimeout", "5s"}});
    o.args = {"-v"};
    // Descriptors 3 and 4 are copies of the shell's output and error, needed because inside $( )
    // standard output is a pipe and stat would report that instead. stat prints device:inode in
    // the form of JOURNAL_STREAM. The program is then started in the shell's place with the copies
    // closed and the redirection applied. The final "sh" becomes $0, which leaves the program and
    // its arguments in "$@".
    o.wrapper = {"/bin/sh", "-c",
                 "exec 3>&1 4>&2; JOURNAL_STREAM=$(stat -L -c %d:%i " + journal +
                     ") || exit 99; export JOURNAL_STREAM; exec \"$@\" 3>&- 4>&- " + redirect,
                 "sh"};
    return runChecked(o);
  };
  // The priority each line of the run carries on the journal.
  const auto priorityOf = [](const std::string& line) -> std::string {
    // The level follows from the text of the line: the refused key is a failure, the refused
    // time-out a warning. With -v the remaining lines are debug lines, level 7.
    if (line.find("getRecordId() : ") != std::string::npos) return "<3>";
    if (line.find("Get HttpTimeout from env error") != std::string::npos) return "<4>";
    return "<7>";
  };
  const std::regex kPrefix("^<[347]>");
  struct Case {
    const char* name;
    std::string journal, redirect;
    // Which of the two streams should carry prefixes. With both joined by 2>&1 they are one stream
    // with one inode, so both count as the journal; with /dev/null as the journal neither does.
    bool outPrefixed, errPrefixed;
  } cases[] = {
      {"standard output", "/dev/fd/3", "", true, false},
      {"standard error", "/dev/fd/4", "", false, true},
      {"both, one stream", "/dev/fd/3", "2>&1", true, true},
      {"another file", "/dev/null", "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = runWithJournal(c.journal, c.redirect);
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    const auto out = lines(r.out), err = lines(r.err);
    EXPECT_FALSE(out.empty());
    // With 2>&1 nothing arrives on standard error, because its lines went to standard output. In
    // the other cases there must be some, or the checks of that stream would pass without looking
    // at anything.
    EXPECT_EQ(err.empty(), c.redirect == "2>&1") << r.err;
    bool sawWarning = false;
    for (const auto& [text, prefixed] : {std::pair{&out, c.outPrefixed}, std::pair{&err, c.errPrefixed}}) {
      for (const auto& line : *text) {
        // Collected over both streams, since the warning moves to standard output when the two are
        // joined.
        sawWarning = sawWarning || line.find("from env error") != std::string::npos;
        if (prefixed) {
          // A prefix is three characters, such as <3>. Comparing it with the level found from the
          // text requires the right priority and not just any prefix.
          EXPECT_EQ(line.substr(0, 3), priorityOf(line)) << line;
        } else {
          EXPECT_FALSE(std::regex_search(line, kPrefix)) << line;
        }
      }
    }
    EXPECT_TRUE(sawWarning);
  }
}

// --- one run per state --------------------------------------------------------

TEST_F(OperatorTest, SecondRunOnTheSameStateEndsAtOnce) {
  // The first run makes six passes, each with a new address, so it replaces
  // database.json in every pass. While it waits for its lookups from the second
  // pass on, other runs on the same state are started and must end with 75.
  auto config = baseConfig();
  config["loop"] = 6;
  writeConfig(config);
  writeState(knownIds());
  // A second name for the same state. A run that uses it has to meet the same lock, although the
  // name on its command line differs.
  ASSERT_EQ(::symlink("database.json", dir_.file("state-link.json").c_str()), 0);
  lookup_.setGenerator([](int n) { return "203.0.113." + std::to_string(10 + n); });

  struct Second {
    int pass;
    RunResult result;
    std::string stateBefore;
  };
  std::vector<Second> seconds;
  std::mutex m;
  lookup_.onRequest([&](int n) {
    // Starts with the second request because by then the first pass has replaced database.json by
    // a new file. A lock held on the old file would no longer keep others out; the one beside it
    // does.
    if (n < 2) return;
    RunOptions o = options();
    // Requests 3 and 5 start a run that names the state through the link; 2, 4 and 6 start one
    // with the default names.
    if (n % 2 == 1) o.args = {"--config", dir_.file("config.json"), "--state", dir_.file("state-link.json")};
    // The first run is waiting for the answer to this very lookup. If the second waited for the
    // lock in turn, neither could go on, and the time-out is what would end it.
    o.timeout = std::chrono::seconds(10);
    const std::string before = dir_.read("database.json");
    RunResult r = runProgram(exe_, o);
    // Taken after the second run has ended: the mutex guards the list, not the running of the
    // program.
    std::lock_guard lock(m);
    seconds.push_back({n, std::move(r), before});
  });
  const auto first = run();
  // The callback refers to local variables of this test, so it is removed before they go out of
  // scope.
  lookup_.onRequest(nullptr);

  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.out, "");
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(state().Ipv4, "203.0.113.16");
  EXPECT_EQ(value(aId_), "203.0.113.16");
  EXPECT_EQ(lookup_.count(), 6);                     // the others asked nothing
  EXPECT_EQ(dns_.count("UpdateDomainRecord"), 6);    // and sent nothing
  // One for each of the requests 2 to 6.
  ASSERT_EQ(seconds.size(), 5u);
  // The message names the state as the command line did, as database.json or state-link.json, but
  // the lock is .database.json.lock in both. So the lock's name comes from the file the link leads
  // to.
  const std::regex busy(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d another run is using .*(database|state-link)\.json )"
                        R"(\(it holds .*/\.database\.json\.lock\); this run ends\n$)");
  for (const auto& s : seconds) {
    SCOPED_TRACE(s.pass);
    EXPECT_EQ(s.result.status, 75);
    EXPECT_FALSE(s.result.timedOut);
    // Well below the 10 seconds of the time-out: the second run has to give up at once instead of
    // waiting for a while.
    EXPECT_LT(s.result.elapsed, std::chrono::seconds(3));
    EXPECT_EQ(s.result.out, "");
    EXPECT_TRUE(std::regex_match(s.result.err, busy)) << s.result.err;
  }
}

// A link at the lock's name is never followed, whoever made it: the run locks the
// state's directory instead, so it makes nothing where the link points, a lock held
// on the link's target does not hold it, and one held on the directory does.
TEST_F(OperatorTest, LinkAtTheLocksNameIsNotFollowed) {
  writeConfig(baseConfig());
  writeState(knownIds());
  const std::string lockName = dir_.file(".database.json.lock");
  // The message about a busy state is expected to name the directory with its links resolved, so
  // the path is resolved here as well.
  const std::string directory = std::filesystem::canonical(dir_.path());
  struct Case {
    const char* what;
    bool targetExists;
    bool holdDirectory;  // else the target, when it exists
    int status;
  } cases[] = {
      {"a link to nothing", false, false, 0},
      {"a link to a file held locked", true, false, 0},
      {"a link, and the directory held locked", true, true, 75},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir other;
    const std::string target = other.file("lock");
    if (c.targetExists) other.write("lock", "", 0644);
    ::unlink(lockName.c_str());
    ASSERT_EQ(::symlink(target.c_str(), lockName.c_str()), 0);
    if (geteuid() == 0) {
      // As root the link is given to another user, and the expected results stay the same: it is
      // not followed, and it does not stop the run.
      ASSERT_EQ(::lchown(lockName.c_str(), 65534, 65534), 0);
    }
    // A flock() lasts as long as its open file does, so the descriptor is declared outside the
    // block that opens it and stays open during the run below.
    util::Fd held;
    if (c.targetExists) {
      // O_CLOEXEC keeps this descriptor out of the program started below. flock() works on a
      // directory opened for reading too, which is how the run locks it.
      held = util::Fd(::open(c.holdDirectory ? dir_.path().c_str() : target.c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_TRUE(held);
      // LOCK_NB makes an unexpected holder a failed assertion here instead of a test that hangs.
      ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
    }
    const int lookups = lookup_.count(), requests = dns_.count("*");

    const auto r = runWith({});
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    if (c.status == 75) {
      // The end of the message shows which lock was tried: it names the directory itself, not
      // .database.json.lock in it.
      EXPECT_TRUE(r.err.ends_with(" (it holds " + directory + "); this run ends\n")) << r.err;
      EXPECT_EQ(lookup_.count(), lookups);
      EXPECT_EQ(dns_.count("*"), requests);
    } else {
      EXPECT_EQ(r.err, "");
      // Exactly one lookup: the run got its lock and made its pass in spite of the link.
      EXPECT_EQ(lookup_.count(), lookups + 1);
    }
    EXPECT_EQ(other.exists("lock"), c.targetExists);  // not made where the link points
    struct stat st;
    // lstat() looks at the link itself. stat() would follow it and, in the case where the target
    // does not exist, fail.
    ASSERT_EQ(::lstat(lockName.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));  // and the link left as it was
  }
}

}  // namespace
}  // namespace ddns::test
