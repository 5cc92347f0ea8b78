// NET_StringToAdr over arbitrary text, as it comes from a command line, a
// console or a master-server reply. Host names go to a resolver that knows
// none (fuzz_support.cpp), so nothing leaves the machine. An address that
// parses prints as text that parses back to the same address.
//
// Input: the text.

#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "zvcommon/subsystems.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size > 512)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data), size);   // cut at the first NUL by the parser

    NetAdr a;
    std::memset(&a, 0xcc, sizeof a);
    if (!NET_StringToAdr(text.c_str(), &a))
        return 0;
    FUZZ_CHECK(a.kind == ADR_LOOPBACK || a.kind == ADR_IP || a.kind == ADR_IPX);
    if (a.kind == ADR_LOOPBACK) {
        FUZZ_CHECK(std::strcmp(text.c_str(), "localhost") == 0);
        return 0;
    }

    const std::string printed = NET_AdrToString(&a);
    NetAdr b;
    std::memset(&b, 0x33, sizeof b);
    if (!NET_StringToAdr(printed.c_str(), &b))
        Fuzz_Fail("\"%s\" parsed, but its text \"%s\" does not", text.c_str(), printed.c_str());
    FUZZ_CHECK(NET_CompareAdr(&a, &b));
    FUZZ_CHECK(b.kind == a.kind);
    FUZZ_CHECK(printed == NET_AdrToString(&b));
    return 0;
}
