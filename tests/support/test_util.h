// Small helpers for tests that need files or a started engine.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace testutil {

// A fresh temporary folder, removed with everything in it when destroyed.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string path;
    std::string File(const std::string &rel) const { return path + "/" + rel; }
};

// Wall-clock milliseconds since start.
inline int MsecSince(std::chrono::steady_clock::time_point start) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// Polls a condition every 50 ms for at most msec; false when it never held.
template <class F>
bool WaitFor(F ok, int msec) {
    const auto start = std::chrono::steady_clock::now();
    while (!ok()) {
        if (MsecSince(start) > msec)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Writes a file, creating its folders.
void WriteFile(const std::string &path, const std::string &contents);
std::string ReadFile(const std::string &path);

// The blocks of a demo file: each a length (-1 ends the demo) and, when the
// file holds them, that many bytes. A length the file cannot hold is the
// last block, without data.
struct DemoBlock {
    int length;
    std::vector<unsigned char> data;
};
std::vector<DemoBlock> DemoBlocks(const std::string &file);

// Makes cwd a temp folder holding an empty "basecrv" game folder; returns it.
// The folder lives until the process ends.
const std::string &EnterTempGameDir();

// Removes the temp game folder when this process made it: for stand-ins that
// end the process at once, past the usual exit handlers.
void RemoveOwnTempGameDir();

// Brings up the memory pools, the command buffer, commands and cvars: what
// tests of those need without a whole start-up.
void InitCore();

// Enters the temp game folder, then runs Com_Init with argv[0] = "corvan"
// followed by args.
void StartEngine(const std::vector<std::string> &args);

// Everything the engine prints from CapturePrints until StopCapture goes
// through the print redirection into a text that CapturedPrints returns.
void CapturePrints();
std::string CapturedPrints();
void ClearPrints();
void StopCapture();

}  // namespace testutil
