// The fixture modules (tests/fixtures) in the client's game folder, loaded
// by the real module loader, and what they logged.
#pragma once

#include <string>
#include <vector>

namespace clmod {

// "" names the working fixture, else a broken build: "noentry", "null",
// "v2", "initerror".
std::string FixturePath(const char *module, const std::string &variant = "");
// basecrv/<module>.so of the temporary game folder points at that build
// (or is removed for a variant of "missing").
void UseFixture(const char *module, const std::string &variant = "");
// Both working fixtures in place, then the client started (logging on, no
// world registered: there is no renderer).
void StartWithFixtures(const std::vector<std::string> &args = {});
// Whether the library at path is loaded in this process.
bool LibraryLoaded(const std::string &path);
// The log lines of one module ("viewmod" or "menumod") in text, without
// their prefix.
std::vector<std::string> LogLines(const std::string &text, const char *module);
// The core's listing of the memory pools that exist now.
std::string PoolList();
// CA_CONNECTED on the test server, config strings 33 (map) and 34 (a model)
// set, the client-game module loaded through a media restart.
void ConnectWithModule();

}  // namespace clmod
