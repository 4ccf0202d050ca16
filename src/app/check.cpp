#include "app/check.h"

#include <algorithm>
#include <optional>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/heartbeat.h"
#include "sources/lookup.h"
#include "util/output.h"
#include "app/own_record.h"
#include "app/pass.h"
#include "sources/sources.h"
#include "dns/client.h"
#include "http/client.h"
#include "state/names.h"
#include "util/printable.h"
#include "util/text.h"

namespace ddns {

using sources::FamilyLookup;
using sources::FamilySources;
using sources::LookupAnswer;
using sources::SourceResult;
using sources::decideFamily;
using sources::disagreementLine;
using sources::familyName;
using sources::familySources;
using sources::isAddressOf;
using sources::kFamilyLookupTime;
using sources::lookUpSource;
using sources::sourceOrigin;
using state::Config;
using state::Database;
using state::KeptName;
using state::KeySources;
using state::NameState;
using state::StateFile;
using util::printMessage;
using util::printWarning;

namespace {

// Outside texts in a row are cut past this many bytes, so that a row stays one readable line.
constexpr std::size_t kShownTextLimit = 120;
// A whole row, label and cut marker included, is at most this many bytes before its line
// break: a row that carries several outside texts (the service's error) stays bounded too.
constexpr std::size_t kRowLimit = 512;
// Longer keys are not compared with the known ones (no setting is near them).
constexpr std::size_t kMaxComparedKey = 64;

// Collects the keys of the top-level object, and those of the objects in its `hosts`
// list (the last list of that name counts, as when the file is read). Reading stops at
// the first thing this reader refuses (such as a number beyond a double's range); the
// keys before it count.
struct ConfigKeys : nlohmann::json_sax<nlohmann::json> {
  struct Key {
    std::string key;
    int entry = -1;  // its place in `hosts`; -1: a top-level key
  };
  std::vector<Key> keys;
  std::string hostsKey;     // `hosts` as the file spells it, once its list has begun
  std::string lastKey;      // the top-level key being read
  int depth = 0;
  bool hostsNext = false;   // the top-level member being read is `hosts`
  bool inHosts = false;     // inside the `hosts` list: its elements are at depth 2
  int entries = 0;          // elements of the `hosts` list so far

  // A value begins: one more element when it is one of the `hosts` list.
  void value() {
    if (inHosts && depth == 2) ++entries;
  }
  bool null() override { return value(), true; }
  bool boolean(bool) override { return value(), true; }
  bool number_integer(number_integer_t) override { return value(), true; }
  bool number_unsigned(number_unsigned_t) override { return value(), true; }
  bool number_float(number_float_t, const string_t&) override { return value(), true; }
  bool string(string_t&) override { return value(), true; }
  bool binary(binary_t&) override { return value(), true; }
  bool start_object(std::size_t) override { return value(), ++depth, true; }
  bool end_object() override { return --depth, true; }
  bool start_array(std::size_t) override {
    value();
    if (depth == 1 && hostsNext) {  // a later list takes the place of an earlier one
      std::erase_if(keys, [](const Key& k) { return k.entry >= 0; });
      hostsKey = lastKey;
      inHosts = true;
      entries = 0;
    }
    return ++depth, true;
  }
  bool end_array() override {
    if (--depth == 1) inHosts = false;
    return true;
  }
  bool key(string_t& k) override {
    if (depth == 1) {
      hostsNext = fields::equalFold(k, "hosts");
      lastKey = k;
      keys.push_back({k, -1});
    } else if (depth == 3 && inHosts) {
      keys.push_back({k, entries - 1});
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }
};

// Edits (insert, delete, replace, swap of neighbours) from `a` to `b`.
std::size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

std::string shown(std::string_view text) { return util::printable(text, kShownTextLimit); }

// `line` cut to kRowLimit bytes at a character boundary, ending in "...[N bytes cut]".
std::string capped(std::string line) {
  if (line.size() <= kRowLimit) return line;
  // The marker is given room for as many digits as the line's own length has.
  std::size_t keep = kRowLimit - ("...[" + std::to_string(line.size()) + " bytes cut]").size();
  while (keep > 0 && (static_cast<unsigned char>(line[keep]) & 0xC0) == 0x80) --keep;
  const std::size_t cut = line.size() - keep;
  line.resize(keep);
  return line + "...[" + std::to_string(cut) + " bytes cut]";
}

// One row of the table: the label in a column of nine. A `warning` row is a warning
// on the journal too.
void row(std::string_view label, std::string_view text) {
  std::string line(label);
  line.resize(std::max<std::size_t>(line.size() + 1, 9), ' ');
  line = capped(line.append(text)) + "\n";
  if (label == "warning") {
    printWarning(line);
  } else {
    printMessage(line);
  }
}

// The warning that config.json (its path as `shownPath`), of mode `mode`, can be read by
// every user while the secret in use is its own (one a credential overrides has a row
// of its own); "" otherwise.
std::string readableSecretWarning(const std::string& shownPath, mode_t mode, const KeySources& keys) {
  if (!keys.configHoldsSecret || keys.secretFromCredential || !(mode & S_IROTH)) return {};
  return shownPath + " can be read by every user, and it holds the secret (chmod o-rwx " + shownPath + ")";
}

// A source's row: what the lookup service answered, and whether it is an address of
// the family that counts; or the interface's address, or why there is none; or, for a
// second spelling of a service (`checked` false), that it was not asked.
std::string lookupRow(const SourceResult& r, int family, bool checked) {
  const LookupAnswer& answer = r.answer;
  std::string text = "lookup " + sourceOrigin(r.source) + ": ";
  if (!checked) {
    text += "not asked";
  } else if (!answer.answered && answer.error.empty()) {  // an interface
    text += answer.address.empty() ? answer.reason : answer.address;  // printable already
  } else if (!answer.answered) {
    text += "no answer: " + answer.error;  // printable already
  } else {
    text += "status " + std::to_string(answer.status) + ", \"" + shown(answer.body) + "\"";
    const char* kind = family == AF_INET ? "an IPv4 address" : "an IPv6 address";
    if (answer.status < 200 || answer.status > 299) {
      text += " (not a success)";
    } else if (!isAddressOf(family, answer.body)) {
      text += std::string(" (not ") + kind + ")";
    } else if (answer.address.empty()) {
      text += " (not a public address)";
    } else {
      text += std::string(" (") + kind + ")";
    }
  }
  if (r.sameServiceAs != 0) return text + " (the same service as source " + std::to_string(r.sameServiceAs) + ")";
  return r.asked ? text : text + " (a run would not ask it)";
}

// The family's outcome among several sources.
std::string outcomeRow(const FamilySources& sources, const FamilyLookup& lookup, int family) {
  const std::size_t n = lookup.services;
  const std::string of = " of " + std::to_string(n) + (n == 1 ? " source" : " sources");
  if (!lookup.address.empty()) {
    const auto first = std::find_if(lookup.results.begin(), lookup.results.end(),
                                    [](const SourceResult& r) { return r.asked && !r.answer.address.empty(); });
    std::string text = "agreed: " + std::to_string(lookup.agreeing) + of + " gave ";
    if (sources.suffix.empty() || first == lookup.results.end()) return text + shown(lookup.address);
    return text + shown(first->answer.address) + ", with the suffix " + shown(lookup.address);
  }
  if (!lookup.failure.empty()) return "refused with the suffix: " + lookup.failure;
  const std::string line = disagreementLine(lookup, family);
  if (!line.empty()) return "no agreement: " + line.substr(std::string(familyName(family)).size() + 1);
  return "no address: no source gave one";
}

// Why the check of the host's record got no list of records, for the family's last row.
std::string unansweredCheck(const api::Error& error) {
  switch (error.kind) {
    case api::Error::Kind::Settings:
      return "the check was not sent";
    case api::Error::Kind::Transport:
      return "the service did not answer the check";
    case api::Error::Kind::Api:
      return "the service refused the check (" +
             (error.body.Code.empty() ? "status " + std::to_string(error.status) : shown(error.body.Code)) + ")";
    case api::Error::Kind::Decode:
      break;
  }
  return "the service's answer to the check was not a list of records";
}

// Warnings about where the state lives: a directory (or lock file) that other users
// may write lets any of them hold every run with the lock, and one that this user
// cannot write keeps no state at all. Its owner may be root, the user checking or the
// state's owner (the service's account, when root checks); for a state not there yet,
// the directory's owner, the one user besides root who can make it there.
void stateRows(const StateFile& state) {
  struct stat dir;
  if (::fstat(state.directory(), &dir) != 0) return;
  struct stat file;
  const bool fileThere = ::fstatat(state.directory(), state.name().c_str(), &file, AT_SYMLINK_NOFOLLOW) == 0;
  const uid_t stateOwner = fileThere ? file.st_uid : dir.st_uid;
  const auto othersMayWrite = [&](const struct stat& st) {
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
           (st.st_uid != ::geteuid() && st.st_uid != 0 && st.st_uid != stateOwner);
  };
  const std::string dirPath = shown(state.directoryPath());
  if (othersMayWrite(dir)) row("warning", dirPath + " can be written by other users (chmod go-w " + dirPath + ")");
  struct stat lock;
  const std::string lockName = "." + state.name() + ".lock";
  if (::fstatat(state.directory(), lockName.c_str(), &lock, AT_SYMLINK_NOFOLLOW) == 0 && othersMayWrite(lock)) {
    const std::string lockPath = shown((state.directoryPath() == "/" ? "" : state.directoryPath()) + "/" + lockName);
    row("warning", lockPath + " can be written by other users (chmod go-w " + lockPath + ")");
  }
  const bool canCreate = ::faccessat(state.directory(), ".", W_OK | X_OK, AT_EACCESS) == 0;
  const bool canRewrite = ::faccessat(state.directory(), state.name().c_str(), W_OK, AT_EACCESS) == 0;
  if (!canCreate && !canRewrite) {
    row("warning", dirPath + " cannot be written by this user; the state will not be kept");
  }
}

struct Family {
  const char* type;
  const char* setting;  // the switch in config.json
  int af;
  const char* single;  // the names of the single URL and of the list in config.json
  const char* list;
  const std::string& singleUrl;
};

// The column a row goes under: the family's type alone when the configuration keeps
// one name; with `hosts`, the rows of one name go under the type and that name, and
// their text follows after two spaces.
struct Label {
  std::string text;
  bool named = false;
};

Label familyLabel(const Family& f) { return {f.type, false}; }

Label nameLabel(const Family& f, const KeptName& name) {
  return {std::string(f.type) + " " + shown(hostName(name)), true};
}

void row(const Label& label, std::string_view text) {
  if (!label.named) return row(std::string_view(label.text), text);
  printMessage(capped(label.text + "  " + std::string(text)) + "\n");
}

// One name's side of one family.
struct NameFamily {
  const KeptName& name;
  bool enabled;
  const std::string& stored;    // the address database.json holds
  const std::string& storedId;  // the record id it holds
};

// What the latest service row of a zone said, so that a later check in the zone that
// ends otherwise gets a row of its own.
struct ZoneSeen {
  std::string domain;
  std::string said;
};

std::string serviceText(const dns::Client& client, const std::string& domain, const OwnRecord& own) {
  const std::string endpoint = http::printableOrigin(client.endpoint());
  if (own.outcome == OwnRecord::Failed) return "service " + endpoint + ": " + own.failure;  // printable already
  return "service " + endpoint + ": credentials and zone " + shown(domain) + " accepted";
}

// Looks for the name's own record of the family's type, as a run does, and prints the
// service's rows: whether it accepted the check (with `zones`: once per zone, and
// again under the name whose check ends otherwise than the zone's latest), then the record.
OwnRecord recordRows(dns::Client& client, const Family& f, const NameFamily& n, const Label& label,
                     std::vector<ZoneSeen>* zones) {
  const OwnRecord own = findOwnRecord(client, n.name.domain, n.name.key, f.type, false);
  const std::string service = serviceText(client, n.name.domain, own);
  if (!zones) {
    row(label, service);
  } else {
    const auto seen = std::find_if(zones->begin(), zones->end(),
                                   [&](const ZoneSeen& z) { return fields::equalFold(z.domain, n.name.domain); });
    if (seen == zones->end()) {
      row(familyLabel(f), service);
      zones->push_back({n.name.domain, service});
    } else if (seen->said != service) {
      row(label, service);
      seen->said = service;
    }
  }
  if (own.outcome == OwnRecord::Failed) return own;
  const std::string host = shown(hostName(n.name));
  if (own.outcome != OwnRecord::Found) {
    row(label, "record " + host + ": missing");
    return own;
  }
  std::string text = "record " + host + ": id " + shown(own.record.RecordId) + ", value " + shown(own.record.Value);
  if (!n.storedId.empty() && n.storedId != own.record.RecordId) {
    text += " (database.json holds id " + shown(n.storedId) + ")";
  }
  row(label, text);
  if (const std::string warning = ownRecordsWarning(own, host, f.type); !warning.empty()) row("warning", warning);
  return own;
}

// What the family's lookup gave: its outcome, or none when the family cannot be
// looked up (no source, or a configuration fault).
struct LookupOutcome {
  std::optional<FamilyLookup> lookup;
  bool configFault = false;
};

// The lookup's rows: every source asked once, then the run's order tells which of
// them a run asks. None when the family cannot be looked up (a row says why).
LookupOutcome lookupRows(http::Client& lookups, const Config& conf, const Family& f) {
  const std::string label = f.type;
  const FamilySources sources = familySources(conf, f.af);
  if (sources.sources.empty()) {
    row(label, "lookup: no URL set");
    return {};
  }
  if (sources.fromList && !f.singleUrl.empty()) {
    row(label, std::string(f.single) + " is not used: " + f.list + " takes its place");
  }
  if (!sources.fault.empty()) {
    row(label, sources.fault);
    return {std::nullopt, true};
  }
  // Each service once, through its first source (a text that occurs twice is one service).
  std::vector<LookupAnswer> answers(sources.sources.size());
  const auto deadline = std::chrono::steady_clock::now() + kFamilyLookupTime;
  for (std::size_t i = 0; i < sources.sources.size(); ++i) {
    if (sources.firstOfService(i) != i) continue;
    answers[i] = lookUpSource(lookups, sources.sources[i], f.af, sources.allowPrivate, deadline);
  }
  FamilyLookup lookup = decideFamily(sources, f.af, [&](const std::string& source, std::size_t) {
    const auto at = std::find(sources.sources.begin(), sources.sources.end(), source);
    return answers[std::size_t(at - sources.sources.begin())];
  });
  for (std::size_t i = 0; i < lookup.results.size(); ++i) {
    SourceResult r = lookup.results[i];
    r.answer = answers[i];
    row(label, lookupRow(r, f.af, sources.firstOfService(i) == i));
  }
  if (sources.fromList || sources.agree > 1 || !sources.suffix.empty()) row(label, outcomeRow(sources, lookup, f.af));
  return {std::move(lookup), false};
}

// The family's last row for one name: what a run would do. True unless it cannot update.
bool actionRow(const Family& f, const NameFamily& n, const Label& label, const LookupOutcome& looked,
               const OwnRecord& own, bool verify) {
  const std::string host = shown(hostName(n.name));
  const std::string what = std::string(f.type) + " " + host;
  if (!looked.lookup) {
    row(label, "cannot update " + what + ": " +
                   (looked.configFault ? "the configuration is at fault" : "the lookup gave no address"));
    return false;
  }
  Action action = nextAction(f.af, n.stored, looked.lookup->address, &own, verify, n.name.ttl, n.name.create);
  // A broken key or a missing record fails the check even where the state holds the
  // address and a run would send nothing.
  if (action.kind == Action::NothingToSend && own.outcome != OwnRecord::Found) {
    action.kind = Action::CannotUpdate;
    action.reason = own.outcome == OwnRecord::Failed ? Action::CheckFailed : Action::NoRecord;
  }
  // config.json's ttl where the record lists another TTL.
  const std::string ttlChange = std::to_string(action.ttlFrom) + " -> " + std::to_string(action.ttlTo);
  switch (action.kind) {
    case Action::UpToDate:  // a TTL that differs is set by --verify alone
      row(label, "up to date " + what + " " + shown(action.to) +
                     (action.ttlTo > 0 ? " (TTL " + std::to_string(action.ttlFrom) +
                                             "; --verify would set " + std::to_string(action.ttlTo) + ")"
                                       : ""));
      return true;
    case Action::NothingToSend:  // a run takes the stored address for published
      row(label, "would send nothing for " + what + ": database.json holds " + shown(action.to) +
                     " already, but the record holds " + shown(own.record.Value) + " (--verify would repair it)");
      return true;
    case Action::Update:
      row(label, "would update " + what + " " + shown(action.from) + " -> " + shown(action.to) +
                     (action.ttlTo > 0 ? ", TTL " + ttlChange : ""));
      return true;
    case Action::SetTtl:
      row(label, "would update " + what + ": TTL " + ttlChange);
      return true;
    case Action::Create:
      row(label, "would create " + what + " " + shown(action.to));
      return true;
    case Action::CannotUpdate:
    case Action::Confirm:  // not given back once the record is given
      break;
  }
  if (action.reason == Action::SearchIncomplete) {  // as a run says it
    row(label, "not creating " + what + ": the search did not read every page");
    return false;
  }
  const std::string why = action.reason == Action::NoAddress     ? std::string("the lookup gave no address")
                          : action.reason == Action::CheckFailed ? unansweredCheck(own.error)
                                                                 : "no " + std::string(f.type) + " record " + host;
  row(label, "cannot update " + what + ": " + why);
  return false;
}

// The heartbeat's rows: where a run would send it, which --check does not.
void heartbeatRows(const Config& conf) {
  // Each row is named after its setting.
  const auto urlRow = [](const std::string& key, const std::string& url) {
    if (url.empty()) return;
    if (!isHttpUrl(url)) {
      row(key, "config.json: \"" + key + "\" is not an http or https URL");
    } else {
      row(key, http::printableOrigin(url) + " (not sent by --check)");
    }
  };
  urlRow("ping", conf.Ping);
  // The failure URL a run makes of the ping goes to the same origin: no row of its own.
  urlRow("pingfail", conf.PingFail);
}

}  // namespace

std::vector<UnknownSetting> unknownSettings(std::string_view configText) {
  ConfigKeys sax;
  nlohmann::json::sax_parse(configText, &sax, nlohmann::json::input_format_t::json, false);
  const auto known = [](const fields::Schema& schema, const std::string& key) {
    return std::any_of(schema.fields.begin(), schema.fields.end(),
                       [&](const fields::Field& f) { return fields::equalFold(f.name, key); });
  };
  std::vector<UnknownSetting> unknown;
  for (const ConfigKeys::Key& k : sax.keys) {
    const bool inEntry = k.entry >= 0;
    const fields::Schema& schema = inEntry ? state::HostEntry::schema() : Config::schema();
    if (known(schema, k.key)) continue;
    UnknownSetting u{k.key, ""};
    if (inEntry) {
      u.key = sax.hostsKey + "[" + std::to_string(k.entry) + "]." + k.key;
      u.ofTheRun = known(Config::schema(), k.key);
    }
    std::size_t best = 3;  // at most two edits away counts as close
    for (const auto& f : schema.fields) {
      if (u.ofTheRun || k.key.size() > kMaxComparedKey) break;
      const std::size_t d = editDistance(util::lower(k.key), util::lower(f.name));
      if (d < best) {
        best = d;
        u.nearest = util::lower(f.name);
      }
    }
    unknown.push_back(std::move(u));
  }
  return unknown;
}

void warnOfConfig(const std::string& configPath, std::string_view configText, mode_t configMode,
                  const KeySources& keys) {
  const auto unknown = unknownSettings(configText);
  for (std::size_t i = 0; i < unknown.size() && i < kMaxSettingRows; ++i) {
    const auto& u = unknown[i];
    const std::string hint = u.ofTheRun          ? " (a setting of the run, not of a name)"
                             : u.nearest.empty() ? std::string()
                                                 : " (did you mean \"" + u.nearest + "\"?)";
    printWarning("config.json: unknown setting \"" + shown(u.key) + "\"" + hint + "\n");
  }
  if (unknown.size() > kMaxSettingRows) {
    printWarning("config.json: and " + std::to_string(unknown.size() - kMaxSettingRows) + " more unknown settings\n");
  }
  if (const std::string readable = readableSecretWarning(util::printablePath(configPath), configMode, keys);
      !readable.empty()) {
    printWarning(readable + "\n");
  }
}

int runCheck(const Config& conf, const std::vector<KeptName>& names, const Database& db, const CheckInput& input,
             const EnvSettings& env) {
  row("config", shown(input.configPath));
  row("state", shown(input.statePath) + (input.stateNotThereYet ? ": not there yet; a first run makes it" : ""));
  const KeySources& keys = input.keySources;
  row("secret", keys.secretFromCredential ? "from the credential appsecret" : "from config.json");
  if (keys.secretFromCredential && keys.configHoldsSecret) {
    row("warning", shown(input.configPath) +
                       " still holds an appsecret, which the credential appsecret overrides (empty it there)");
  }
  row("appid", keys.idFromCredential ? "from the credential appid" : "from config.json");
  heartbeatRows(conf);
  const auto unknown = unknownSettings(input.configText);
  for (std::size_t i = 0; i < unknown.size() && i < kMaxSettingRows; ++i) {
    const auto& u = unknown[i];
    const std::string hint = u.ofTheRun          ? " (a setting of the run, not of a name)"
                             : u.nearest.empty() ? std::string()
                                                 : " (did you mean " + u.nearest + "?)";
    row("setting", shown(u.key) + ": unknown setting" + hint);
  }
  if (unknown.size() > kMaxSettingRows) {
    row("setting", "and " + std::to_string(unknown.size() - kMaxSettingRows) + " more unknown settings");
  }
  if (const std::string readable = readableSecretWarning(shown(input.configPath), input.configMode, keys);
      !readable.empty()) {
    row("warning", readable);
  }
  if (input.state) stateRows(*input.state);

  const auto client = newApiClient(conf, env);
  http::Client lookups(http::lookupSettings(env.http));
  const Family families[] = {
      {"A", "ipv4", AF_INET, "ipv4host", "ipv4hosts", conf.Ipv4Host},
      {"AAAA", "ipv6", AF_INET6, "ipv6host", "ipv6hosts", conf.Ipv6Host},
  };
  const std::vector<NameState> states = state::namesState(db, names);
  const auto side = [&](std::size_t i, const Family& f) {
    const NameState& s = states[i];
    return f.af == AF_INET ? NameFamily{names[i], names[i].ipv4, s.ipv4, s.ipv4RecordId}
                           : NameFamily{names[i], names[i].ipv6, s.ipv6, s.ipv6RecordId};
  };
  const auto offRow = [](const Family& f, const Label& label) {
    row(label, std::string("off (") + f.setting + " is not 1)");
  };
  bool allGood = true;
  if (conf.Hosts.empty()) {  // one name: each family's rows together, as they always were
    for (const Family& f : families) {
      const NameFamily n = side(0, f);
      if (!n.enabled) {
        offRow(f, familyLabel(f));
        continue;
      }
      const OwnRecord own = recordRows(*client, f, n, familyLabel(f), nullptr);
      const LookupOutcome looked = lookupRows(lookups, conf, f);
      allGood = actionRow(f, n, familyLabel(f), looked, own, input.verify) && allGood;
    }
    return allGood ? kExitOk : kExitNotPublished;
  }
  // Several names: each family looked up once, then each name's rows.
  LookupOutcome looked[std::size(families)];
  for (std::size_t k = 0; k < std::size(families); ++k) {
    bool anyOn = false;
    for (std::size_t i = 0; i < names.size(); ++i) anyOn = anyOn || side(i, families[k]).enabled;
    if (anyOn) looked[k] = lookupRows(lookups, conf, families[k]);
  }
  std::vector<ZoneSeen> zones;
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (std::size_t k = 0; k < std::size(families); ++k) {
      const Family& f = families[k];
      const NameFamily n = side(i, f);
      const Label label = nameLabel(f, names[i]);
      if (!n.enabled) {
        offRow(f, label);
        continue;
      }
      const OwnRecord own = recordRows(*client, f, n, label, &zones);
      allGood = actionRow(f, n, label, looked[k], own, input.verify) && allGood;
    }
  }
  return allGood ? kExitOk : kExitNotPublished;
}

}  // namespace ddns
