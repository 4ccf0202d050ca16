// The access key from a credential directory (CREDENTIALS_DIRECTORY, as systemd
// sets it for LoadCredential=): the files appsecret and appid take the place of
// config.json's members, a file that cannot be used ends the run before anything
// is sent, and the secret's text shows in no output.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "support/output_lines.h"
#include "support/updater_env.h"

namespace ddns::test {
namespace {

bool hasLine(const std::string& text, const std::string& line) {
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    if (l == line) return true;
  }
  return false;
}

// The shell blocks of the README's section `title`, their indentation taken off, and
// the section's own text.
struct ManualSection {
  std::string text;
  std::vector<std::string> blocks;
};
ManualSection manualSection(const std::string& title) {
  const std::string readme = readFile(std::string(DDNS_SOURCE_DIR_FOR_TESTS) + "/../README.md");
  const std::size_t start = readme.find("\n### " + title + "\n");
  EXPECT_NE(start, std::string::npos) << title;
  ManualSection section;
  if (start == std::string::npos) return section;
  section.text = readme.substr(start, readme.find("\n### ", start + 1) - start);
  bool inside = false;
  std::size_t indent = 0;
  for (const std::string& line : lines(section.text)) {
    const std::size_t first = std::min(line.find_first_not_of(' '), line.size());
    const std::string text = line.substr(first);
    if (!inside && text == "```sh") {
      inside = true;
      indent = first;
      section.blocks.emplace_back();
    } else if (inside && text == "```") {
      inside = false;
    } else if (inside) {
      section.blocks.back() += line.substr(std::min(indent, first)) + "\n";
    }
  }
  return section;
}

// The one block of `section` that holds `fragment`.
std::string blockWith(const ManualSection& section, const std::string& fragment) {
  std::vector<std::string> found;
  for (const std::string& b : section.blocks) {
    if (b.find(fragment) != std::string::npos) found.push_back(b);
  }
  EXPECT_EQ(found.size(), 1u) << fragment;
  return found.empty() ? std::string() : found.front();
}

// A command of the manual, made to work under `root` instead of `/`: the paths it
// names (not those it writes into a unit's lines), the host NAME as `home`, and the
// account ddns-sync as the user 65534. The lines that talk to systemd are left out.
std::string underRoot(const std::string& commands, const std::string& root) {
  std::string out;
  for (const std::string& line : lines(commands)) {
    if (line.starts_with("systemctl ")) continue;
    out += line + "\n";
  }
  out = std::regex_replace(out, std::regex("([ >])(/etc/|/var/lib/)"), "$1" + root + "$2");
  out = std::regex_replace(out, std::regex("NAME"), "home");
  return std::regex_replace(out, std::regex("-o ddns-sync -g ddns-sync"), "-o 65534 -g 65534");
}

class Credentials : public UpdaterTest {
 protected:
  // A run (or --check, with `args`) with the credential directory `creds_`.
  RunResult runWithCredentials(std::vector<std::string> args = {}) {
    RunOptions o = options({{"CREDENTIALS_DIRECTORY", creds_.path()}});
    o.args = std::move(args);
    return runChecked(o);
  }
  void expectNothingSent() {
    EXPECT_EQ(dns_.count("*"), 0);
    EXPECT_EQ(lookup_.count(), 0);
  }

  TempDir creds_;
};

TEST_F(Credentials, SecretFromTheCredentialSignsTheRequests) {
  struct Case {
    const char* name;
    std::optional<std::string> configSecret;  // nullopt: no member at all
    std::string credential;                   // the file appsecret
  } cases[] = {
      {"empty secret in config.json", "", kSecret},
      {"wrong secret in config.json", "not-the-secret", std::string(kSecret) + "\n"},
      {"no secret in config.json, CR LF", std::nullopt, std::string(kSecret) + "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = baseConfig();
    if (c.configSecret) config["appsecret"] = *c.configSecret;
    else config.erase("appsecret");
    writeConfig(config);
    writeState(knownIds());
    setValue(aId_, "198.51.100.1");
    creds_.write("appsecret", c.credential, 0400);
    const int updatesBefore = dns_.count("UpdateDomainRecord");

    const RunResult r = runWithCredentials();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(value(aId_), "203.0.113.7");
    EXPECT_EQ(dns_.count("UpdateDomainRecord") - updatesBefore, 1);
    EXPECT_TRUE(dns_.allVerified()) << dns_.problemsReport();
  }
}

TEST_F(Credentials, DirectoryThatIsNotOneOrLacksTheFileLeavesConfigJson) {
  auto config = baseConfig();
  config["appsecret"] = "not-the-secret";
  writeConfig(config);
  writeState(knownIds());
  creds_.write("unrelated", "x");
  // A link to the directory is no link at the file's name.
  ASSERT_EQ(::symlink(creds_.path().c_str(), creds_.file("dir-link").c_str()), 0);
  for (const std::string& dir : {creds_.file("unrelated"), creds_.file("missing"), creds_.path(),
                                 creds_.file("dir-link"), std::string()}) {
    SCOPED_TRACE(dir);
    const RunResult r = run({{"CREDENTIALS_DIRECTORY", dir}});
    EXPECT_EQ(r.status, 3);  // the wrong secret of config.json is the one used
    EXPECT_NE(r.out.find("SignatureDoesNotMatch"), std::string::npos) << r.out;
  }
}

TEST_F(Credentials, AppIdFromACredential) {
  auto config = baseConfig();
  config["appid"] = "LTAI-other-key";
  config["appsecret"] = "";
  writeConfig(config);
  writeState(knownIds());
  creds_.write("appid", std::string(kKeyId) + "\n");
  creds_.write("appsecret", kSecret);

  const RunResult r = runWithCredentials();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(value(aId_), "203.0.113.7");
  ASSERT_GT(dns_.count("*"), 0);
  for (const auto& request : dns_.requests()) EXPECT_EQ(request.param("AccessKeyId"), kKeyId);
  EXPECT_TRUE(dns_.allVerified()) << dns_.problemsReport();
}

// Past the controls, any UTF-8 text is a key: a no-break space (U+00A0, just past C1),
// a line separator and a U+FEFF that does not start it included.
TEST_F(Credentials, UnicodeTextThatIsNoControlIsAKey) {
  const std::string id = "LTAI-\xc3\xa9t\xc3\xa9", secret = "\xc2\xa0s\xef\xbb\xbf\xe2\x80\xa8\xf0\x9f\x94\x91";
  dns_.addAccessKey(id, secret);
  auto config = baseConfig();
  config["appsecret"] = "";
  writeConfig(config);
  writeState(knownIds());
  setValue(aId_, "198.51.100.1");
  creds_.write("appid", id + "\n");
  creds_.write("appsecret", secret + "\r\n");

  const RunResult r = runWithCredentials();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(value(aId_), "203.0.113.7");
  ASSERT_GT(dns_.count("*"), 0);
  for (const auto& request : dns_.requests()) EXPECT_EQ(request.param("AccessKeyId"), id);
  EXPECT_TRUE(dns_.allVerified()) << dns_.problemsReport();
}

// A credential file that cannot be used ends a run, and --check, with one line and
// status 2, before any request; the file's text never shows.
TEST_F(Credentials, UnusableCredentialEndsTheRunBeforeAnythingIsSent) {
  const std::string marker = "Zq8credentialText";
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> make;
    std::string line;
  } cases[] = {
      {"too large", [&](const TempDir& d) { d.write("appsecret", marker + std::string(4096, 'x')); },
       "credential appsecret: larger than 4096 bytes"},
      {"empty", [](const TempDir& d) { d.write("appsecret", ""); }, "credential appsecret: empty"},
      {"a line break only", [](const TempDir& d) { d.write("appsecret", "\r\n"); }, "credential appsecret: empty"},
      {"two line breaks", [&](const TempDir& d) { d.write("appsecret", marker + "\n\n"); },
       "credential appsecret: holds control characters"},
      {"a tab inside", [&](const TempDir& d) { d.write("appsecret", marker + "\t" + marker); },
       "credential appsecret: holds control characters"},
      {"a FIFO", [](const TempDir& d) { ASSERT_EQ(::mkfifo(d.file("appsecret").c_str(), 0600), 0); },
       "credential appsecret: not a regular file"},
      {"a directory", [](const TempDir& d) { ASSERT_EQ(::mkdir(d.file("appsecret").c_str(), 0700), 0); },
       "credential appsecret: not a regular file"},
      {"a link to a device", [](const TempDir& d) { ASSERT_EQ(::symlink("/dev/zero", d.file("appsecret").c_str()), 0); },
       "credential appsecret: not a regular file"},
      {"empty appid",
       [&](const TempDir& d) {
         d.write("appsecret", kSecret);
         d.write("appid", "\n");
       },
       "credential appid: empty"},
      // A link that leads nowhere is a credential that went missing, not one never given.
      {"a link to nothing", [](const TempDir& d) { ASSERT_EQ(::symlink("gone", d.file("appsecret").c_str()), 0); },
       "credential appsecret: dangling symbolic link"},
      {"a chain of links to nothing",
       [](const TempDir& d) {
         ASSERT_EQ(::symlink("hop", d.file("appsecret").c_str()), 0);
         ASSERT_EQ(::symlink("/nonexistent/dir/appsecret", d.file("hop").c_str()), 0);
       },
       "credential appsecret: dangling symbolic link"},
      {"appid a link to nothing",
       [](const TempDir& d) {
         d.write("appsecret", kSecret);
         ASSERT_EQ(::symlink("gone", d.file("appid").c_str()), 0);
       },
       "credential appid: dangling symbolic link"},
      {"a byte that is not UTF-8", [&](const TempDir& d) { d.write("appsecret", marker + "\xff" + marker); },
       "credential appsecret: not UTF-8 text"},
      {"a cut sequence at the end", [&](const TempDir& d) { d.write("appsecret", marker + "\xc3\n"); },
       "credential appsecret: not UTF-8 text"},
      {"an overlong slash", [&](const TempDir& d) { d.write("appsecret", marker + "\xc0\xaf"); },
       "credential appsecret: not UTF-8 text"},
      {"a surrogate", [&](const TempDir& d) { d.write("appsecret", marker + "\xed\xa0\x80"); },
       "credential appsecret: not UTF-8 text"},
      {"UTF-16 with its mark", [](const TempDir& d) { d.write("appsecret", std::string("\xff\xfes\0e\0", 6)); },
       "credential appsecret: not UTF-8 text"},
      {"a byte order mark", [&](const TempDir& d) { d.write("appsecret", "\xef\xbb\xbf" + marker + "\n"); },
       "credential appsecret: begins with a byte order mark"},
      {"U+0085 (next line)", [&](const TempDir& d) { d.write("appsecret", marker + "\xc2\x85" + marker); },
       "credential appsecret: holds control characters"},
      {"U+0080, the first C1 control", [&](const TempDir& d) { d.write("appsecret", "\xc2\x80" + marker); },
       "credential appsecret: holds control characters"},
      {"U+009F, the last C1 control", [&](const TempDir& d) { d.write("appsecret", marker + "\xc2\x9f"); },
       "credential appsecret: holds control characters"},
      {"DEL", [&](const TempDir& d) { d.write("appsecret", marker + "\x7f"); },
       "credential appsecret: holds control characters"},
  };
  writeConfig(baseConfig());
  writeState(knownIds());
  for (const auto& c : cases) {
    for (const bool check : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (check ? " (--check)" : ""));
      TempDir dir;
      c.make(dir);
      RunOptions o = options({{"CREDENTIALS_DIRECTORY", dir.path()}});
      if (check) o.args = {"--check"};
      const RunResult r = runChecked(o);
      EXPECT_LT(r.elapsed, std::chrono::seconds(5));
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, c.line + "\n");
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out.find(marker), std::string::npos);
      expectNothingSent();
    }
  }
}

// Root reads a file of mode 0000 all the same: as root, the run is made as nobody.
TEST_F(Credentials, UnreadableCredentialGivesTheSystemsReason) {
  writeConfig(baseConfig());
  writeState(knownIds());
  creds_.write("appsecret", kSecret, 0000);
  for (const std::string& path : {dir_.path(), creds_.path()}) ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(dir_.file("config.json").c_str(), 0644), 0);
  ASSERT_EQ(::chmod(dir_.file("database.json").c_str(), 0644), 0);
  RunOptions o = options({{"CREDENTIALS_DIRECTORY", creds_.path()}});
  if (::geteuid() == 0) {
    o.inChild = [] {
      constexpr uid_t kNobody = 65534;
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(126);
    };
  }
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--check"}}) {
    o.args = args;
    const RunResult r = runChecked(o);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(r.out, "credential appsecret: Permission denied\n");
    expectNothingSent();
  }
}

TEST_F(Credentials, CheckSaysWhereTheKeyComesFrom) {
  const std::string cfg = dir_.file("config.json");
  const std::string readable = "warning  " + cfg + " can be read by every user";
  const std::string overridden =
      "warning  " + cfg + " still holds an appsecret, which the credential appsecret overrides (empty it there)";
  struct Case {
    const char* name;
    std::string configSecret;
    bool credential;  // appsecret in the credential directory
    std::vector<std::string> lines;
    std::vector<std::string> absent;  // the start of no line
  } cases[] = {
      {"secret in config.json only", kSecret, false,
       {"secret   from config.json", "appid    from config.json"}, {overridden}},
      {"credential, config.json emptied", "", true,
       {"secret   from the credential appsecret", "appid    from config.json"}, {readable, overridden}},
      {"credential over a secret left in config.json", "not-the-secret", true,
       {"secret   from the credential appsecret", overridden}, {readable}},
  };
  writeState(knownIds());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = baseConfig();
    config["appsecret"] = c.configSecret;
    dir_.write("config.json", config.dump(), 0644);
    if (c.credential) creds_.write("appsecret", std::string(kSecret) + "\n");
    else ::unlink(creds_.file("appsecret").c_str());

    const RunResult r = runWithCredentials({"--check"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.out.starts_with("config   " + cfg + "\nstate    " + dir_.file("database.json") + "\nsecret   "))
        << r.out;
    for (const auto& line : c.lines) EXPECT_TRUE(hasLine(r.out, line)) << line << "\n---\n" << r.out;
    for (const auto& a : c.absent) {
      EXPECT_EQ(r.out.find("\n" + a), std::string::npos) << a << "\n---\n" << r.out;
    }
    const bool readableWarned = r.out.find("\n" + readable) != std::string::npos;
    EXPECT_EQ(readableWarned, !c.credential);
    EXPECT_EQ(dns_.count("UpdateDomainRecord"), 0);
  }
}

// Every run of the fixture checks for the secret's text in its output: here a run,
// --check and --verbose, each with the secret from the credential only.
TEST_F(Credentials, SecretNeverPrintedByARunACheckOrVerbose) {
  auto config = baseConfig();
  config["appsecret"] = "";
  config["ipv6"] = 1;
  writeConfig(config);
  writeState(knownIds());
  creds_.write("appsecret", kSecret);
  HttpReply refused;
  refused.status = 400;
  refused.headers = {{"Content-Type", "application/json"}};
  refused.body = R"({"RequestId":"R-9","Code":"Forbidden","Message":"no"})";
  dns_.misbehave("UpdateDomainRecord", refused, 1);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"--check"}, {"--verbose"}, {"--check", "--verbose"}}) {
    SCOPED_TRACE(args.empty() ? "run" : args.front() + (args.size() > 1 ? " " + args[1] : ""));
    const RunResult r = runWithCredentials(args);
    EXPECT_TRUE(r.status == 0 || r.status == 3) << r.status;
    EXPECT_FALSE(r.out.empty() && r.err.empty());  // it said something the secret could have been in
  }
}

// The README's recipe, *The secret out of config.json*, followed on a host that has not
// run yet, in a scratch root: its shell blocks as written (the plain file, then the
// encrypted one and its decryption), the state directory made as the units would, the
// check as root with the credential, the secret emptied in config.json, then the first
// run as the account with the copy systemd hands it.
TEST_F(Credentials, TheManualsRecipeOnAHostThatHasNotRunYet) {
  if (geteuid() != 0) GTEST_SKIP() << "the recipe's files are root's and the account's";
  const ManualSection manual = manualSection("The secret out of config.json");
  TempDir rootDir, tools, credentialKey;
  const std::string root = rootDir.path();
  ASSERT_EQ(chmod(root.c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);  // the binary, for the account
  // The host's directory and settings, as the set-up's step 2 makes them.
  const std::string host = root + "/etc/ddns-sync/home";
  std::filesystem::create_directories(host);
  std::filesystem::create_directories(root + "/var/lib/ddns-sync");
  ASSERT_EQ(chmod(host.c_str(), 0750), 0);
  ASSERT_EQ(chown(host.c_str(), 0, 65534), 0);
  auto config = baseConfig();
  rootDir.write("etc/ddns-sync/home/config.json", config.dump(2), 0640);
  ASSERT_EQ(chown((host + "/config.json").c_str(), 0, 65534), 0);

  // systemd-creds as it is, with a credential key of its own in a scratch directory
  // (SYSTEMD_CREDENTIAL_SECRET), so the machine's key is neither read nor made; where it is
  // not installed, a stand-in that writes its input as it comes, with the mode the umask
  // leaves, as the real one does.
  const bool realCreds = ::access("/usr/bin/systemd-creds", X_OK) == 0;
  tools.write("systemd-creds",
              "#!/bin/sh\n"
              "case \"$1 $2\" in 'encrypt --name=appsecret'|'decrypt --name=appsecret') ;; *) exit 9;; esac\n"
              "if [ \"$3\" = - ]; then cat >\"$4\"; else cat \"$3\" >\"$4\"; fi\n",
              0755);
  const auto runRecipe = [&](const std::string& commands) {
    RunOptions o = options({{"SECRET", kSecret},
                            {"RECIPE", underRoot(commands, root)},
                            {"SYSTEMD_CREDENTIAL_SECRET", credentialKey.file("credential.secret")}});
    if (!realCreds) o.env["PATH"] = tools.path() + ":/usr/sbin:/usr/bin:/sbin:/bin";
    o.args = {"-c", "umask 022; printf '%s\\n' \"$SECRET\" | bash -e -c \"$RECIPE\""};
    const RunResult r = runProgram("/bin/sh", o);
    EXPECT_EQ(r.status, 0) << commands << "\n---\n" << r.out << r.err;
    return r;
  };
  const auto mode = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  };
  const std::string units = root + "/etc/systemd/system/";
  const std::string dropIns[] = {units + "ddns-sync@home.service.d/credential.conf",
                                 units + "ddns-sync-verify@home.service.d/credential.conf"};

  // The plain file, only root's, and the drop-ins of both units.
  runRecipe(blockWith(manual, "[Service]\\nLoadCredential=appsecret:"));
  EXPECT_EQ(readFile(host + "/appsecret"), std::string(kSecret) + "\n");
  EXPECT_EQ(mode(host + "/appsecret"), 0600u);
  for (const std::string& d : dropIns) {
    EXPECT_EQ(readFile(d), "[Service]\nLoadCredential=appsecret:/etc/ddns-sync/home/appsecret\n") << d;
  }
  // The encrypted one, made 0600 by the recipe's umask, and decrypted again into a private
  // directory as the root check's text says.
  std::smatch decrypt;
  ASSERT_TRUE(std::regex_search(manual.text, decrypt, std::regex("`(systemd-creds\\s+decrypt\\s[^`]*)`")));
  ASSERT_EQ(mkdir((root + "/creds").c_str(), 0700), 0);
  runRecipe(blockWith(manual, "systemd-creds encrypt") + "\n" +
            std::regex_replace(std::regex_replace(decrypt[1].str(), std::regex("\\s+"), " "), std::regex("DIR/"),
                               root + "/creds/"));
  EXPECT_EQ(mode(host + "/appsecret.cred"), 0600u);
  EXPECT_NE(readFile(host + "/appsecret.cred"), "");
  if (realCreds) {
    EXPECT_EQ(readFile(host + "/appsecret.cred").find(kSecret), std::string::npos) << "not encrypted";
  }
  EXPECT_EQ(readFile(root + "/creds/appsecret"), kSecret);
  for (const std::string& d : dropIns) {
    EXPECT_EQ(readFile(d), "[Service]\nLoadCredentialEncrypted=appsecret:/etc/ddns-sync/home/appsecret.cred\n") << d;
  }
  // The state directory, the account's alone; no state in it yet.
  runRecipe(blockWith(manual, "install -d "));
  const std::string stateDir = root + "/var/lib/ddns-sync/home";
  struct stat st {};
  ASSERT_EQ(::stat(stateDir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, 65534u);

  // The check as root, with the credential: the state not there yet, no warning but the
  // secret left in config.json; then, with it emptied there, no warning at all.
  const std::string cfg = host + "/config.json", state = stateDir + "/database.json";
  const std::vector<std::string> check = {"--check", "--config", cfg, "--state", state};
  for (const std::string& credentials : {host, root + "/creds"}) {
    SCOPED_TRACE(credentials);
    RunOptions o = options({{"CREDENTIALS_DIRECTORY", credentials}});
    o.args = check;
    const RunResult r = runChecked(o);
    EXPECT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> rows = lines(r.out);
    ASSERT_GE(rows.size(), 4u) << r.out;
    EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + 4),
              (std::vector<std::string>{
                  "config   " + cfg, "state    " + state + ": not there yet; a first run makes it",
                  "secret   from the credential appsecret",
                  "warning  " + cfg + " still holds an appsecret, which the credential appsecret overrides (empty it "
                                      "there)"}));
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const std::string& l) { return l.starts_with("warning"); }),
              1)
        << r.out;
  }
  config["appsecret"] = "";
  rootDir.write("etc/ddns-sync/home/config.json", config.dump(2), 0640);
  RunOptions o = options({{"CREDENTIALS_DIRECTORY", host}});
  o.args = check;
  RunResult r = runChecked(o);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("warning"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(state));

  // The first run, as the account under the units' umask, with the copy of the secret
  // systemd hands the unit (readable by the account alone): one notice, the record set,
  // the state made, the account's, mode 0600.
  TempDir handed;
  handed.write("appsecret", std::string(kSecret) + "\n", 0400);
  ASSERT_EQ(chown(handed.file("appsecret").c_str(), 65534, 65534), 0);
  ASSERT_EQ(chown(handed.path().c_str(), 65534, 65534), 0);
  o = options({{"CREDENTIALS_DIRECTORY", handed.path()}});
  o.args = {"--config", cfg, "--state", state};
  o.inChild = [] {
    ::umask(0077);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
  };
  r = runChecked(o);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "state " + state + " not there yet; starting empty\n");
  EXPECT_EQ(value(aId_), "203.0.113.7");
  ASSERT_EQ(::stat(state.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  state::Database db;
  ASSERT_TRUE(fields::decodeStrict(readFile(state), db));
  EXPECT_EQ(db.Ipv4, "203.0.113.7");
}

}  // namespace
}  // namespace ddns::test
