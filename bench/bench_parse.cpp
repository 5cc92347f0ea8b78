// Tokenizer throughput over an entity string of about 1 MB.
#include <benchmark/benchmark.h>

#include <string>

#include "game/zv_shared.h"

namespace {

// Builds the entity text once, on first use, and then times COM_Parse walking through it from
// start to end.
const std::string &EntityText() {
    static const std::string text = [] {
        std::string t;
        t.reserve(1100000);
        char line[160];
        // Stops at the first record that reaches 1,000,000 bytes; the overshoot is less than one
        // record, so the reserved space is never outgrown.
        for (int i = 0; t.size() < 1000000; i++) {
            // One record in eight is preceded by a comment, so skipping comments is timed too.
            if (i % 8 == 0) {
                t += "// spawn group\n";
            }
            Com_sprintf(line, sizeof line,
                        "{\n\"classname\" \"info_player_deathmatch\"\n\"origin\" \"%d %d %d\"\n\"angle\" \"%d\"\n}\n",
                        (i * 37) % 4096 - 2048, (i * 91) % 4096 - 2048, i % 512, (i * 45) % 360);
            t += line;
        }
        return t;
    }();
    return text;
}

void BM_ComParseEntities(benchmark::State &state) {
    const std::string &text = EntityText();
    for (auto _ : state) {
        const char *cursor = text.c_str();
        std::size_t tokens = 0;
        // COM_Parse clears the cursor when the text runs out, and that final call is counted as
        // well.
        while (cursor) {
            const char *token = COM_Parse(&cursor, true);
            benchmark::DoNotOptimize(token);
            tokens++;
        }
        benchmark::DoNotOptimize(tokens);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ComParseEntities)->Unit(benchmark::kMillisecond);

}  // namespace
