// --check: reads both files, asks the service and the lookups, and prints what a
// run would do, as a short table on standard output. Sends no update and writes
// nothing. Also the warnings about the configuration that a run prints from its rows.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "state/credentials.h"
#include "state/names.h"
#include "app/env_settings.h"
#include "state/records.h"
#include "state/state_file.h"

namespace ddns {

struct CheckInput {
  std::string configPath;
  std::string statePath;
  std::string_view configText;      // the bytes of config.json that were decoded
  mode_t configMode = 0;            // config.json's mode
  bool verify = false;              // report what a run with --verify would do
  const state::StateFile* state = nullptr; // database.json, where a run would write it
  state::KeySources keySources;     // where the access key in use came from
  bool stateNotThereYet = false;    // --state names a file not there yet: a run starts empty
};

// Prints the report and returns the exit status a run would end with.
// `names`: the names of `conf` a run keeps (state::keptNames), found sound by the caller.
int runCheck(const state::Config& conf, const std::vector<state::KeptName>& names, const state::Database& db,
             const CheckInput& input, const EnvSettings& env);

// The members of a JSON object text that match no setting: those of its top level
// that match no field of `Config`, and those of the objects of its `hosts` list that
// match no field of an entry (named `hosts[N].NAME`, N counting from 0). Each with the
// nearest known key of its object when one is close ("" otherwise); a member of an
// entry that is a setting of the run is told apart instead.
struct UnknownSetting {
  std::string key;
  std::string nearest;
  bool ofTheRun = false;  // a member of an entry that is a top-level setting
};
std::vector<UnknownSetting> unknownSettings(std::string_view configText);
// At most this many unknown settings are told one by one; one line counts the rest.
inline constexpr std::size_t kMaxSettingRows = 20;

// What a run warns of in its configuration, once, before its first pass, as --check's
// rows tell it: each member of config.json's text that matches no setting, with its
// nearest key, and a config.json of mode `configMode` that every user may read while
// the secret in use is its own.
void warnOfConfig(const std::string& configPath, std::string_view configText, mode_t configMode,
                  const state::KeySources& keys);

}  // namespace ddns
