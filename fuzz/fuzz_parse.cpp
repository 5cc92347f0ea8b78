// The tokenizer over arbitrary text (map entity strings, scripts, configs):
// every call moves on or ends the text, and every token fits its buffer.
//
// Input: a flags byte (line breaks allowed or not), then the text.

#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "game/zv_shared.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1)
        return 0;
    const bool breaks = data[0] & 1;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    const char *begin = text.c_str();
    const char *end = begin + std::strlen(begin);
    const char *p = begin;
    while (p) {
        const char *before = p;
        const char *token = COM_Parse(&p, breaks);
        FUZZ_CHECK(std::strlen(token) <= static_cast<std::size_t>(MAX_TOKEN_CHARS));
        if (!p)
            break;
        FUZZ_CHECK(p >= begin && p <= end);
        // Without line breaks a call may stop at a line's end, once; the
        // next one then takes the token after it.
        if (p == before) {
            FUZZ_CHECK(!breaks && !*token);
            const char *again = p;
            COM_Parse(&again, breaks);
            FUZZ_CHECK(!again || again > p);
            p = again;
        }
    }
    return 0;
}
