// The real program under the faults a home network, a cloud API and a full
// disk produce: it keeps going, keeps its state whole and never crashes.
#include <gtest/gtest.h>

#include <regex>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "state/state_file.h"
#include "support/paths.h"
#include "support/test_ca.h"
#include "support/updater_env.h"

namespace ddns::test {
namespace {

using state::Database;

using Faults = UpdaterTest;

// Kilobytes of resident memory of process `pid`, from /proc.
long rssKb(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

TEST_F(Faults, KilledAtRandomMomentsTheStateAlwaysDecodes) {
  auto config = baseConfig();
  config["loop"] = 1000000;
  config["logtime"] = 1;
  writeConfig(config);
  writeState(knownIds());
  lookup_.setGenerator([](int n) { return "203.0.113." + std::to_string(n % 250 + 1); });
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> wait(1, 40);
  int kills = 0;
  for (int i = 0; i < 300; ++i) {
    RunOptions o = options();
    o.timeout = std::chrono::milliseconds(wait(random));  // then SIGKILL
    const RunResult r = runProgram(exe_, o);
    if (r.signal == SIGKILL) ++kills;
    const std::string text = dir_.read("database.json");
    Database db;
    const auto decoded = fields::decodeStrict(text, db);
    ASSERT_TRUE(decoded) << "after kill " << i << ": " << *decoded.error << "\n" << text;
    ASSERT_EQ(db.Ipv4RecordId, aId_);
    for (const auto& name : dir_.list()) {
      ASSERT_TRUE(name == "database.json" || name == "config.json" || name == "ddns-sync" ||
                  name == ".database.json.tmp" || name == ".database.json.lock")
          << name;
    }
  }
  EXPECT_GT(kills, 250);
  RecordProperty("kills", kills);
  std::cout << "kills survived: " << kills << "\n";
}

TEST_F(Faults, FailingStateWritesLeaveTheOldStateAndTheRunGoesOn) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::function<void()> inChild;
    const char* reason;  // of the one line that says the state was not written
  } cases[] = {
      {"file size limit 0", [] {}, [] {
         rlimit lim{0, 0};
         setrlimit(RLIMIT_FSIZE, &lim);
       }, "File too large"},
      {"file size limit below the state's size", [] {}, [] {
         rlimit lim{64, 64};
         setrlimit(RLIMIT_FSIZE, &lim);
       }, "File too large"},
      // Read as a regular file at start, then turned into a link to a full
      // device while the run goes on: later writes are refused, the device stays.
      {"state file becomes a link to /dev/full", [this] {
         const int first = lookup_.count() + 1;
         lookup_.onRequest([this, first](int n) {
           if (n != first + 1) return;
           unlink(dir_.file("database.json").c_str());
           symlink("/dev/full", dir_.file("database.json").c_str());
         });
       }, nullptr, "changed during the run"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = baseConfig();
    config["loop"] = 3;
    config["logtime"] = 1;
    writeConfig(config);
    writeState(knownIds());
    const std::string before = dir_.read("database.json");
    lookup_.onRequest(nullptr);
    c.prepare();
    RunOptions o = options();
    o.inChild = c.inChild;
    const RunResult r = runChecked(o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.signal, 0);
    // Once, although every one of the three writes failed.
    EXPECT_EQ(r.out, "state not written: " + dir_.file("database.json") + ": " + c.reason + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(value(aId_), "203.0.113.7");  // the updates still went out
    struct stat st;
    ASSERT_EQ(lstat(dir_.file("database.json").c_str(), &st), 0);
    if (S_ISLNK(st.st_mode)) {
      ASSERT_EQ(stat("/dev/full", &st), 0);
      EXPECT_TRUE(S_ISCHR(st.st_mode));  // not replaced by a regular file
      unlink(dir_.file("database.json").c_str());
    } else {
      EXPECT_EQ(dir_.read("database.json"), before);
    }
    EXPECT_FALSE(dir_.exists(".database.json.tmp"));
  }
}

TEST_F(Faults, StateSwappedDuringARootRunIsNeverWrittenThrough) {
  if (geteuid() != 0) GTEST_SKIP() << "a root run against another user's directory needs root";
  const uid_t nobody = 65534;
  // Outside the user's directory: a root-only file that user would like overwritten.
  const std::string shadow = "root:$6$secret:20000::\n";
  dir_.write("shadow", shadow, 0600);
  mode_t mask = umask(0);
  umask(mask);
  struct Case {
    const char* what;
    std::function<void(const std::string& state)> swap;  // as the directory's owner would
    bool refused;
  } cases[] = {
      {"a link to a root-only file", [&](const std::string& state) {
         unlink(state.c_str());
         symlink(dir_.file("shadow").c_str(), state.c_str());
         lchown(state.c_str(), nobody, nobody);
       }, true},
      {"a directory", [&](const std::string& state) {
         unlink(state.c_str());
         mkdir(state.c_str(), 0755);
         chown(state.c_str(), nobody, nobody);
       }, true},
      {"another regular file", [&](const std::string& state) {
         writeFile(state + ".new", "{}");
         chown((state + ".new").c_str(), nobody, nobody);
         rename((state + ".new").c_str(), state.c_str());
       }, true},
      // A state deleted during the run is written anew.
      {"nothing", [&](const std::string& state) { unlink(state.c_str()); }, false},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string home = dir_.file("home" + std::to_string(++round));
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    ASSERT_EQ(chown(home.c_str(), nobody, nobody), 0);
    const std::string state = home + "/database.json";
    writeFile(state, databaseJsonText(knownIds()));
    ASSERT_EQ(chown(state.c_str(), nobody, nobody), 0);
    auto config = baseConfig();
    config["loop"] = 3;
    config["logtime"] = 1;
    writeConfig(config);
    setValue(aId_, "198.51.100.1");
    // The swap comes while the second pass waits for its lookup: the first pass has
    // written the state by then (its own new file is the one to find).
    const int second = lookup_.count() + 2;
    lookup_.onRequest([&, second](int n) {
      if (n == second) c.swap(state);
    });
    RunOptions o = options();
    o.args = {"--config", dir_.file("config.json"), "--state", state};
    const RunResult r = runChecked(o);
    lookup_.onRequest(nullptr);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(value(aId_), "203.0.113.7");
    EXPECT_EQ(r.out, c.refused ? "state not written: " + state + ": changed during the run\n" : "");
    struct stat st;
    EXPECT_EQ(dir_.read("shadow"), shadow);
    ASSERT_EQ(lstat(dir_.file("shadow").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode, S_IFREG | 0600);
    EXPECT_EQ(st.st_uid, 0u);
    ASSERT_EQ(lstat(state.c_str(), &st), 0);
    if (!c.refused) {
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_mode & 07777, 0644 & ~mask);  // a new file's mode
      Database db;
      ASSERT_TRUE(fields::decodeStrict(readFile(state), db));
      EXPECT_EQ(db.Ipv4, "203.0.113.7");
    } else if (S_ISREG(st.st_mode)) {
      EXPECT_EQ(readFile(state), "{}");
    }
  }
}

TEST_F(Faults, OversizedFilesAreRefusedAtOnce) {
  const std::string blanks(2 << 20, ' ');
  struct Case {
    const char* file;
    bool check;
  } cases[] = {{"config.json", false}, {"database.json", false}, {"config.json", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.check ? " --check" : ""));
    writeConfig(baseConfig());
    writeState(knownIds());
    dir_.write(c.file, blanks);
    RunOptions o = options();
    if (c.check) o.args = {"--check"};
    const RunResult r = runChecked(o);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "Json decode failed. read " + dir_.file(c.file) + ": larger than 1048576 bytes\nin " +
                         dir_.file(c.file) + "\n");
    EXPECT_LT(r.elapsed, std::chrono::seconds(5));
    if (!kSanitized) {
      EXPECT_LT(r.maxRssKb, kBoundedRssKb);
    }
    EXPECT_EQ(dir_.read(c.file), blanks);
    EXPECT_EQ(lookup_.count(), 0);
    EXPECT_EQ(dns_.count("*"), 0);
  }
}

TEST_F(Faults, FullFilesystemLeavesTheOldStateAndTheRunGoesOn) {
  // A small tmpfs in a mount namespace of this test's own: the mount is seen by
  // this thread and the program it starts, and vanishes with them.
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no mount namespace here: " << std::strerror(errno);
  struct stat exe{};
  ASSERT_EQ(stat(exe_.c_str(), &exe), 0);
  struct Case {
    const char* what;
    std::string sub;  // the mount point in the test's directory
    std::string options;
    bool inodes;  // fill the inodes, else the blocks
    std::string address;
  } cases[] = {
      {"no free block", "fs-blocks", "size=" + std::to_string(exe.st_size + 256 * 1024), false, "203.0.113.7"},
      {"no free inode", "fs-inodes", "size=" + std::to_string(exe.st_size + 4096 * 1024) + ",nr_inodes=32", true,
       "203.0.113.8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lookup_.setAddresses(c.address);
    const std::string fs = dir_.file(c.sub);
    dir_.write(c.sub + "/.keep", "");
    if (mount("tmpfs", fs.c_str(), "tmpfs", 0, c.options.c_str()) != 0)
      GTEST_SKIP() << "no tmpfs mount here: " << std::strerror(errno);
    struct Unmount {
      std::string at;
      ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{fs};

    const std::string exe2 = dir_.installBinary(c.sub);
    auto config = baseConfig();
    config["loop"] = 3;
    config["logtime"] = 1;
    dir_.write(c.sub + "/config.json", config.dump(2), 0600);
    const std::string before = databaseJsonText(knownIds());
    dir_.write(c.sub + "/database.json", before);
    struct statvfs vfs{};
    if (c.inodes) {
      // Take every inode that is left, so that not one more file can be made.
      for (int i = 0; i < 1000; ++i) {
        const int fd = open((fs + "/fill" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0) break;
        close(fd);
      }
      ASSERT_EQ(statvfs(fs.c_str(), &vfs), 0);
      ASSERT_EQ(vfs.f_favail, 0u);
    } else {
      // Fill what is left, so that not one more page can be written.
      std::ofstream fill(fs + "/fill", std::ios::binary);
      const std::string block(4096, '\0');
      while (fill.write(block.data(), block.size())) {
      }
      fill.close();
      ASSERT_EQ(statvfs(fs.c_str(), &vfs), 0);
      ASSERT_EQ(vfs.f_bavail, 0u);
    }
    const RunResult r = runProgram(exe2, options());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.out, "state not written: " + fs + "/database.json: No space left on device\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(value(aId_), c.address);  // the update went out all the same
    EXPECT_EQ(dir_.read(c.sub + "/database.json"), before);
    for (const auto& entry : std::filesystem::directory_iterator(fs))
      EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
  }
}

TEST_F(Faults, ApiResetsThenFailsThenRecovers) {
  auto config = baseConfig();
  config["loop"] = 6;
  writeConfig(config);
  writeState(knownIds());
  HttpReply reset;
  reset.drop = true;
  HttpReply unavailable;
  unavailable.status = 503;
  unavailable.body = "<html>Service Unavailable</html>";
  dns_.misbehave("UpdateDomainRecord", reset, 2);
  dns_.misbehave("UpdateDomainRecord", unavailable, 3);
  const RunResult r = run();
  EXPECT_EQ(r.status, 0);
  // The first reset comes on the connection the confirming request opened, and a
  // reused connection that dies unanswered is tried once more on a new one, which
  // meets the second reset: four failed passes print a line each, the fifth lands
  // the update, the sixth finds nothing changed.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 4) << r.out;
  EXPECT_EQ(dns_.count("UpdateDomainRecord"), 6);
  EXPECT_EQ(value(aId_), "203.0.113.7");
  EXPECT_EQ(state().Ipv4, "203.0.113.7");
}

TEST_F(Faults, StalledApiIsBoundedByHttpTimeout) {
  auto config = baseConfig();
  config["loop"] = 2;
  writeConfig(config);
  dir_.write("database.json", "{}");
  HttpReply stall;
  stall.stall = true;
  dns_.misbehave("*", stall);
  const RunResult r = run({{"HttpTimeout", "1"}}, std::chrono::seconds(60));
  EXPECT_EQ(r.status, 3);
  // The id's lookup at the start (the first pass's confirmation too) and the second
  // pass's confirmation, each cut after about a second.
  EXPECT_LT(r.elapsed, std::chrono::seconds(15));
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
}

TEST_F(Faults, StalledLookupIsBoundedAndTheRunEnds) {
  HttpReply stall;
  stall.stall = true;
  lookup_.queue(stall);
  writeConfig(baseConfig());
  writeState(knownIds());
  const RunResult r = run({}, std::chrono::seconds(120));
  EXPECT_EQ(r.status, 3);
  EXPECT_GE(r.elapsed, std::chrono::seconds(59));
  EXPECT_LT(r.elapsed, std::chrono::seconds(75));
  // Under an emulator, libcurl's clock makes the figure come out a few milliseconds short.
  const std::string waited = notNativeReason().empty() ? "6\\d{4}" : "(599\\d{2}|6\\d{4})";
  EXPECT_TRUE(std::regex_match(r.out, std::regex("IPv4 lookup failed: " + std::regex_replace(lookupOrigin(), std::regex("[.]"), "\\.") +
                                                 ": Operation timed out after " + waited + " milliseconds with 0 bytes received\n")))
      << r.out;
  EXPECT_EQ(state().Ipv4, "");  // a failed lookup
  EXPECT_EQ(dns_.count("*"), 0);
}

TEST_F(Faults, HugeLookupAnswerIsCutPastTheBound) {
  HttpReply huge;
  huge.bodyFill = 100ull * 1000 * 1000;
  lookup_.queue(huge);
  writeConfig(baseConfig());
  writeState(knownIds());
  const RunResult r = run();
  EXPECT_EQ(r.status, 3);
  EXPECT_LT(r.maxRssKb, kBoundedRssKb);
  EXPECT_LT(r.elapsed, std::chrono::seconds(5));
  EXPECT_EQ(state().Ipv4, "");  // counts as a failed lookup
  EXPECT_EQ(dns_.count("*"), 0);
}

TEST_F(Faults, DeeplyNestedJsonIsAFailureNotACrash) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  struct Case {
    std::string config, database, out;
  } cases[] = {
      {deep, "{}", "Json decode failed. cannot decode array into Config\nin " + dir_.file("config.json") + "\n"},
      {"{}", "{\"ipv4\": " + deep + "}",
       "Json decode failed. cannot decode array into Database.ipv4 of type string\nin " + dir_.file("database.json") +
           "\n"},
  };
  for (const auto& c : cases) {
    dir_.write("config.json", c.config);
    dir_.write("database.json", c.database);
    const RunResult r = run();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, c.out);
  }
  // In an answer of the API.
  HttpReply nested;
  nested.body = "{\"DomainRecords\": {\"Record\": [{\"Line\": " + deep + "}]}}";
  dns_.misbehave("DescribeDomainRecords", nested);
  writeConfig(baseConfig());
  dir_.write("database.json", "{}");
  const RunResult r = run();
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out.substr(0, 500);
  EXPECT_NE(r.out.find("TessaroClientFailure"), std::string::npos);
}

TEST_F(Faults, LargeFilesWithUnknownMembersDecode) {
  std::string filler = "[";
  for (int i = 0; i < 40000; ++i) filler += (i ? ",\"" : "\"") + std::to_string(i) + " padding text\"";
  filler += "]";
  auto config = baseConfig();
  writeConfig(config);
  std::string text = dir_.read("config.json");
  text.insert(1, "\"notes\": " + filler + ", ");
  dir_.write("config.json", text, 0600);
  const Database db = knownIds();
  dir_.write("database.json", "{\"history\": " + filler + ", \"ipv4\": \"" + db.Ipv4 + "\", \"ipv4recordid\": \"" +
                                  db.Ipv4RecordId + "\", \"ipv6recordid\": \"" + db.Ipv6RecordId + "\"}");
  ASSERT_GT(text.size(), 700u * 1000);  // large, and still within the bound
  ASSERT_LT(text.size(), fields::kFileLimit);
  const RunResult r = run();
  // Found in the bytes the run decoded, however far in the settings come.
  EXPECT_EQ(r.out, "config.json: unknown setting \"notes\"\n");
  EXPECT_EQ(value(aId_), "203.0.113.7");
  EXPECT_EQ(state().Ipv4, "203.0.113.7");  // unknown members are not kept
}

TEST_F(Faults, MemoryStaysFlatOverTenThousandPasses) {
  if (kSanitized) GTEST_SKIP() << "memory growth is measured on the ordinary build";
  auto config = baseConfig();
  config["loop"] = 10000;
  writeConfig(config);
  writeState(knownIds());
  std::atomic<int> pid{0};
  std::atomic<long> at1000{0}, at9990{0};
  // A new address in every pass, from the three documentation ranges in turn.
  lookup_.setGenerator([](int n) {
    static const char* const kRanges[] = {"192.0.2.", "198.51.100.", "203.0.113."};
    return kRanges[n / 256 % 3] + std::to_string(n % 256);
  });
  lookup_.onRequest([&](int n) {
    if (n == 1000) at1000 = rssKb(pid);
    if (n == 9990) at9990 = rssKb(pid);
  });
  RunOptions o = options();
  o.timeout = std::chrono::seconds(280);
  o.started = [&](int p) { pid = p; };
  const RunResult r = runProgram(exe_, o);
  expectNoSecrets(r);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(dns_.count("UpdateDomainRecord"), 10000);
  ASSERT_GT(at1000, 0);
  ASSERT_GT(at9990, 0);
  EXPECT_LT(at9990 - at1000, 256) << "RSS at pass 1000: " << at1000 << " kB, at pass 9990: " << at9990 << " kB";
  std::cout << "RSS at pass 1000: " << at1000 << " kB, at pass 9990: " << at9990 << " kB\n";
  EXPECT_EQ(dnsServer_->connectionsAccepted(), 1);
  EXPECT_EQ(lookup_.connections(), 1);
}

// Over plain HTTP and over TLS: OpenSSL's memory is left to the kernel at exit, so it
// may show as still reachable, never as lost.
TEST_F(Faults, ValgrindSeesNoLeakAndNoError) {
  if (kSanitized) GTEST_SKIP() << "a sanitized binary cannot run under valgrind";
  if (access("/usr/bin/valgrind", X_OK) != 0) GTEST_SKIP() << "valgrind is not installed";
  if (!notNativeReason().empty()) GTEST_SKIP() << notNativeReason();
  if (binaryIsStatic()) GTEST_SKIP() << "valgrind cannot follow the allocator of a statically linked program";
  std::string error;
  auto ca = TestCa::create(&error);
  ASSERT_TRUE(ca) << error;
  LoopbackServer tls([this](const HttpRequest& request) { return dns_.handle(request); }, false,
                     ca->serverFiles());
  auto config = baseConfig();
  config["loop"] = 4;
  config["ipv6"] = 1;
  writeConfig(config);
  // Each pass asks for IPv4, then IPv6.
  lookup_.setGenerator([](int n) { return (n % 2 ? "203.0.113." : "2001:db8::") + std::to_string(n); });
  for (const std::string& endpoint : {dnsServer_->url(), "https://localhost:" + std::to_string(tls.port())}) {
    SCOPED_TRACE(endpoint);
    dir_.write("database.json", "{}");  // ids looked up first
    const int updatesBefore = dns_.count("UpdateDomainRecord");
    RunOptions o = options({{"DNS_ENDPOINT", endpoint}, {"SSL_CERT_DIR", ca->caDir()}});
    o.wrapper = {"/usr/bin/valgrind", "--leak-check=full", "--error-exitcode=1", "--errors-for-leak-kinds=definite,indirect,possible"};
    o.timeout = std::chrono::seconds(120);
    const RunResult r = runChecked(o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("ERROR SUMMARY: 0 errors"), std::string::npos) << r.err;
    const auto summary = r.err.find("LEAK SUMMARY");
    std::cout << (summary == std::string::npos ? r.err.substr(r.err.size() > 600 ? r.err.size() - 600 : 0)
                                               : r.err.substr(summary));
    EXPECT_GE(dns_.count("UpdateDomainRecord") - updatesBefore, 4);
  }
  EXPECT_GT(tls.requests().size(), 0u);
  EXPECT_TRUE(dns_.allVerified()) << dns_.problemsReport();
}

}  // namespace
}  // namespace ddns::test
