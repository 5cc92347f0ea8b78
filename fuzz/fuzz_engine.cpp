// The engine under the fuzz targets, on the test stand-ins.

#include "fuzz/fuzz_support.h"
#include "tests/support/fakes.h"
#include "tests/support/test_util.h"
#include "zvcommon/common.h"

void Fuzz_StartEngine() {
    if (!Com_Initialized())
        testutil::StartEngine({});
    Fuzz_ClearRecords();
}

void Fuzz_InitCore() {
    static bool done;
    if (!done) {
        testutil::InitCore();
        done = true;
    }
    Fuzz_ClearRecords();
}

void Fuzz_ClearRecords() {
    fake::ConsoleText().clear();
    fake::ClearCalls();
}
