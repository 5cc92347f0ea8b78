// Info strings (userinfo and serverinfo) over arbitrary text, keys and
// values: lookups, removal, validation and setting stay inside the string's
// buffer, a set never makes the string longer than it may be, and a key set
// with a value that passes the checks reads back as that value.
//
// Input: three fields separated by 0xff bytes: the info string, a key and a
// value.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "game/zv_shared.h"
#include "tests/support/shared_hooks.h"

namespace {

std::string Field(const std::uint8_t *data, std::size_t size, std::size_t *at) {
    std::string out;
    while (*at < size && data[*at] != 0xff)
        out.push_back(static_cast<char>(data[(*at)++]));
    if (*at < size)
        (*at)++;
    return out;
}

bool Printable(const std::string &s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) >= 127)
            return false;
    return true;
}

// Pairs \key\value from the start to the end, printable, with the key
// at most once: a string where a new pair is found again by its key.
bool WellFormed(const std::string &info, const std::string &key) {
    if (info.empty())
        return true;
    if (info[0] != '\\' || !Printable(info) || info.find_first_of(";\"") != std::string::npos)
        return false;
    std::vector<std::string> fields;
    std::size_t from = 1;
    for (;;) {
        const std::size_t slash = info.find('\\', from);
        fields.push_back(info.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
        if (slash == std::string::npos)
            break;
        from = slash + 1;
    }
    if (fields.size() % 2)
        return false;
    int seen = 0;
    for (std::size_t i = 0; i < fields.size(); i += 2)
        seen += fields[i] == key;
    return seen <= 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::size_t at = 0;
    std::string info = Field(data, size, &at);
    const std::string key = Field(data, size, &at).c_str();
    const std::string value = Field(data, size, &at).c_str();
    info = info.c_str();
    if (info.size() >= static_cast<std::size_t>(MAX_INFO_STRING))
        info.resize(MAX_INFO_STRING - 1);

    // The string in a buffer of exactly the size every caller gives.
    std::vector<char> s(MAX_INFO_STRING, 0);
    std::memcpy(s.data(), info.data(), info.size());

    const char *found = Info_ValueForKey(s.data(), key.c_str());
    FUZZ_CHECK(std::strlen(found) < static_cast<std::size_t>(MAX_INFO_STRING));
    Info_Validate(s.data());

    std::vector<char> removed = s;
    Info_RemoveKey(removed.data(), key.c_str());
    FUZZ_CHECK(std::strlen(removed.data()) <= std::strlen(s.data()));

    std::vector<char> set = s;
    Info_SetValueForKey(set.data(), key.c_str(), value.c_str());
    FUZZ_CHECK(std::strlen(set.data()) < static_cast<std::size_t>(MAX_INFO_STRING));
    FUZZ_CHECK(Info_Validate(set.data()) || !Info_Validate(s.data()));
    // A set the checks let through is the removal followed by one new pair,
    // \key\value: no byte of the key or value may come out as a separator, a
    // quote or a semicolon, or the string would hold other pairs than the
    // one set. A set they refuse changes nothing.
    const bool refused = key.find_first_of("\\;\"") != std::string::npos ||
                         value.find_first_of("\\;\"") != std::string::npos ||
                         key.size() > static_cast<std::size_t>(MAX_INFO_KEY - 1) ||
                         value.size() > static_cast<std::size_t>(MAX_INFO_VALUE - 1);
    if (refused) {
        FUZZ_CHECK(set == s);
    } else {
        const std::size_t kept = std::strlen(removed.data());
        FUZZ_CHECK(std::strncmp(set.data(), removed.data(), kept) == 0);
        const std::string added = set.data() + kept;
        if (!added.empty()) {
            FUZZ_CHECK(added[0] == '\\');
            FUZZ_CHECK(std::count(added.begin(), added.end(), '\\') == 2);
            FUZZ_CHECK(added.find_first_of(";\"") == std::string::npos);
        }
    }

    // A plain key and value on a well-formed string read back after a set
    // that fitted.
    const bool plain = !key.empty() && !value.empty() && Printable(key) && Printable(value) &&
                       key.find_first_of("\\;\"") == std::string::npos &&
                       value.find_first_of("\\;\"") == std::string::npos &&
                       key.size() < static_cast<std::size_t>(MAX_INFO_KEY) &&
                       value.size() < static_cast<std::size_t>(MAX_INFO_VALUE);
    if (plain && WellFormed(info, key) && std::strlen(set.data()) != std::strlen(removed.data()))
        FUZZ_CHECK(value == Info_ValueForKey(set.data(), key.c_str()));

    Info_Print(s.data());
    shared_hooks::Printed().clear();
    return 0;
}
