/*
 * Gives tests throwaway folders, whole-file reads and writes, a splitter for demo data, and an
 * engine started inside a temporary game folder. That game folder is made once per process and
 * then shared: StartEngine enters it before Com_Init, and an exit handler deletes it. Captured
 * prints sit in two places, the redirect buffer and the string it is flushed into, so reading them
 * has to join both.
 */
#include "tests/support/test_util.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "zvcommon/cmd.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/mem.h"

namespace testutil {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "corvan-test-XXXXXX").string();
    // mkdtemp writes the final name over the X's, so it needs the string's own writable buffer.
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path = tmpl;
}

TempDir::~TempDir() {
    // With an error_code remove_all reports failure without throwing, as an exception leaving a
    // destructor would end the process.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

void WriteFile(const std::string &path, const std::string &contents) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<DemoBlock> DemoBlocks(const std::string &file) {
    std::vector<DemoBlock> out;
    std::size_t at = 0;
    while (at + 4 <= file.size()) {
        const auto *p = reinterpret_cast<const unsigned char *>(file.data() + at);
        const int length = static_cast<int>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<unsigned>(p[3]) << 24);
        at += 4;
        // The sign is tested first: cast to size_t, -1 would wrap at + length round to at - 1 and
        // pass the size test.
        if (length < 0 || at + static_cast<std::size_t>(length) > file.size()) {
            out.push_back({length, {}});
            break;
        }
        out.push_back({length, std::vector<unsigned char>(file.begin() + static_cast<long>(at),
                                                          file.begin() + static_cast<long>(at) + length)});
        at += static_cast<std::size_t>(length);
    }
    return out;
}

namespace {
TempDir *game_dir;
pid_t game_dir_owner;
}  // namespace

const std::string &EnterTempGameDir() {
    if (!game_dir) {
        game_dir = new TempDir();   // lives until the process ends
        game_dir_owner = getpid();
        std::filesystem::create_directories(game_dir->File("basecrv"));
        if (chdir(game_dir->path.c_str()) != 0)
            throw std::runtime_error("chdir failed");
        std::atexit(RemoveOwnTempGameDir);
    }
    return game_dir->path;
}

void RemoveOwnTempGameDir() {
    // A forked child shares the parent's folder: only its maker removes it.
    if (game_dir && game_dir_owner == getpid()) {
        delete game_dir;
        // Cleared so that an explicit call followed by the exit handler deletes the folder once.
        game_dir = nullptr;
    }
}

void InitCore() {
    Memory_Init();
    Cbuf_Init();
    Cmd_Init();
    Cvar_Init();
}

void StartEngine(const std::vector<std::string> &args) {
    EnterTempGameDir();
    // Static because argv points into these strings, which must outlive this call. The pointers
    // are taken after the last insertion, since growth could move the strings.
    static std::vector<std::string> storage;
    static std::vector<char *> argv;
    storage.clear();
    storage.emplace_back("corvan");
    storage.insert(storage.end(), args.begin(), args.end());
    argv.clear();
    for (auto &s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    Com_Init(static_cast<int>(storage.size()), argv.data());
}

namespace {
std::string captured_prints;
char capture_buffer[4096];
void CaptureFlush(int, char *buffer) { captured_prints += buffer; }
}  // namespace

void CapturePrints() {
    ClearPrints();
    Com_BeginRedirect(1, capture_buffer, sizeof capture_buffer, CaptureFlush);
}

std::string CapturedPrints() {
    // Takes over text not yet flushed, then empties the buffer so that the next call does not add
    // it twice.
    captured_prints += capture_buffer;
    capture_buffer[0] = 0;
    return captured_prints;
}

void ClearPrints() {
    captured_prints.clear();
    capture_buffer[0] = 0;
}

void StopCapture() { Com_EndRedirect(); }

}  // namespace testutil
