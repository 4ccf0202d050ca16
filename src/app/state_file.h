// Writing database.json: its text, made from the state's field list, and the
// write that never leaves a cut file behind.
#pragma once

#include <string>
#include <string_view>

#include "app/records.h"

namespace ddns {

// The exact text of database.json: "{", one line per field of the schema (a tab, the
// field name in lower case, ": ", the value), "}", no final line break.
std::string databaseJsonText(const Database& db);

// A JSON string literal for `s`, with the escapes database.json uses.
std::string jsonQuote(std::string_view s);

// Replaces database.json with the text of `db`; false when that failed. Failures
// print nothing: the run goes on with its in-memory state.
bool writeToJsonFile(const Database& db, const std::string& sDatabasePath);

}  // namespace ddns
