// The real maps that tests and benchmarks run over: Debian's
// openarena-081-maps, which ./run-tests installs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

constexpr const char *kOpenArenaPack = "/usr/share/games/openarena/baseoa/pak1-maps.pk3";
constexpr const char *kOpenArenaDir = "/usr/share/games/openarena/baseoa";

// The packs of openarena-data and its dependencies (sounds, textures,
// models, the RoQ video), by file name in kOpenArenaDir.
constexpr const char *kOpenArenaDataPacks[] = {
    "pak0.pk3", "pak2-players.pk3", "pak2-players-mature.pk3", "pak4-textures.pk3",
    "pak5-TA.pk3", "pak6-misc.pk3", "pak6-patch085.pk3",
};

// The pack's 50 maps, by name.
constexpr const char *kOpenArenaMaps[] = {
    "aggressor",     "am_galmevish", "cbctf1",         "ce1m7",        "ctf_compromise", "ctf_gate1",
    "ctf_inyard",    "czest1dm",     "czest1tourney",  "czest2ctf",    "czest3ctf",      "delta",
    "dm4ish",        "dm6ish",       "fan",            "hydronex",     "islandctf",      "islanddm",
    "kaos",          "kaos2",        "oa_bases3",      "oa_bases3cl",  "oa_bases3plus3", "oa_bases5",
    "oa_bases7",     "oa_ctf2",      "oa_ctf2old",     "oa_ctf4ish",   "oa_dm1",         "oa_dm2",
    "oa_dm3",        "oa_dm4",       "oa_dm5",         "oa_dm6",       "oa_dm7",         "oa_koth1",
    "oa_minia",      "oa_pvomit",    "oa_rpg3dm2",     "oa_shine",     "oa_shouse",      "oa_spirit3",
    "oasago2",       "ps37ctf",      "pul1ctf",        "q3dm6ish",     "sleekgrinder",   "slimefac",
    "suspended",     "wrackdm17",
};
static_assert(sizeof kOpenArenaMaps / sizeof kOpenArenaMaps[0] == 50);

// Reading the pack (openarena.cpp; minizip). A map's file, false when the
// pack or the map cannot be read.
bool OpenArenaMapFile(const std::string &map, std::vector<unsigned char> *bsp);
// Every map of the pack in the pack's order, as name and file; false when
// the pack cannot be opened.
bool ForEachOpenArenaMap(const std::function<void(const std::string &, const std::vector<unsigned char> &)> &fn);
// Every entry of the pack at path whose name want accepts, read whole, in
// the pack's order; false when the pack cannot be opened or an accepted
// entry cannot be read.
bool ForEachPackEntry(const std::string &path, const std::function<bool(const std::string &)> &want,
                      const std::function<void(const std::string &, const std::vector<unsigned char> &)> &fn);
// One entry of the pack at path; false when it is not there.
bool PackEntry(const std::string &path, const std::string &name, std::vector<unsigned char> *data);
// Lump n of an IBSP file; false when the file does not hold it.
bool BspLump(const std::vector<unsigned char> &bsp, int lump, std::uint32_t *offset, std::uint32_t *length);
// The entity text of an IBSP file, empty when it has none.
std::string BspEntities(const std::vector<unsigned char> &bsp);
