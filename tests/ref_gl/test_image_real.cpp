// Every JPEG and TGA image of the real packs loads through the engine's
// readers, and every TGA gives the pixels that Pillow (an implementation
// apart from ours, run as tests/ref_gl/tga_reference.py) gives for it.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ref_gl/r_image.h"
#include "tests/support/openarena_images.h"
#include "tests/support/test_util.h"
#include "zvcommon/common.h"
#include "zvcommon/mem.h"

namespace {

// One line of the script's output. An empty error means the entry was decoded and the other three
// fields count; otherwise only error is set.
struct Reference {
    int width = 0, height = 0;
    unsigned long crc = 0;
    std::string error;
};

// Pillow's reading of every TGA of the pack, by entry name.
std::map<std::string, Reference> PillowTgas(const std::string &pack) {
    std::map<std::string, Reference> refs;
    const std::string cmd = "/usr/bin/python3 " CORVAN_SOURCE_DIR "/tests/ref_gl/tga_reference.py '" + pack + "'";
    // popen goes through the shell, so a missing interpreter still gives a pipe; it shows up later
    // as no lines and a nonzero status from pclose.
    std::FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return refs;
    char line[1024];
    while (std::fgets(line, sizeof line, p)) {
        std::istringstream in(line);
        std::string name, width;
        // The fields are split by tabs: name, width, height, crc, or name, the word "error",
        // message. Splitting the name at the tab alone keeps spaces in it.
        std::getline(in, name, '\t');
        std::getline(in, width, '\t');
        // The entry is made before the error check, so images that Pillow rejects still count in
        // refs.size().
        Reference &r = refs[name];
        if (width == "error") {
            std::getline(in, r.error);
            continue;
        }
        // std::stoi throws on text that is not a number, so a malformed line fails the test
        // instead of passing as width 0.
        r.width = std::stoi(width);
        in >> r.height >> r.crc;
    }
    EXPECT_EQ(pclose(p), 0) << cmd;
    return refs;
}

class RealImages : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        testutil::StartEngine({});
        pack = GetParam();
        path = std::string(kOpenArenaDir) + "/" + pack;
        ASSERT_TRUE(std::filesystem::exists(path)) << path << " is missing: tools/setup-machine installs it";
    }
    std::string pack, path;
};

using Decoder = void (*)(const byte *, std::size_t, const char *, byte **, int *, int *);

// Decodes one entry; null on failure, noted in *failures.
byte *DecodeEntry(Decoder decode, const std::string &name, const std::vector<unsigned char> &data, int *w, int *h,
                  std::vector<std::string> *failures) {
    byte *pixels = nullptr;
    // A decoder can fail in two ways, by leaving pixels null or by throwing ComAbortFrame.
    // Resetting pixels in the handler turns both into the null that callers test for.
    try {
        decode(data.data(), data.size(), name.c_str(), &pixels, w, h);
    } catch (const ComAbortFrame &) {
        pixels = nullptr;
    }
    if (!pixels)
        failures->push_back(name);
    return pixels;
}

TEST_P(RealImages, EveryJpegLoads) {
    std::vector<std::string> failures;
    int loaded = 0;
    ASSERT_TRUE(ForEachPackImage(pack, ".jpg", [&](const std::string &name, const std::vector<unsigned char> &data) {
        int w = 0, h = 0;
        if (byte *pixels = DecodeEntry(R_DecodeJPEG, name, data, &w, &h, &failures)) {
            EXPECT_GT(w, 0);
            EXPECT_GT(h, 0);
            Mem_Free(pixels);
            loaded++;
        }
    }));
    // The streamed message is evaluated only when the check fails, so front() is never called on
    // an empty list.
    EXPECT_TRUE(failures.empty()) << failures.size() << " failed, the first " << failures.front();
    std::printf("%s: %d JPEG images\n", pack.c_str(), loaded);
}

TEST_P(RealImages, EveryTgaLoadsAsPillowDecodesIt) {
    const std::map<std::string, Reference> refs = PillowTgas(path);
    std::vector<std::string> failures, differ;
    std::size_t seen = 0;
    ASSERT_TRUE(ForEachPackImage(pack, ".tga", [&](const std::string &name, const std::vector<unsigned char> &data) {
        // Counted before decoding, so that images our reader fails on still match Pillow's count
        // below.
        seen++;
        int w = 0, h = 0;
        byte *pixels = DecodeEntry(R_DecodeTGA, name, data, &w, &h, &failures);
        // DecodeEntry has already noted the failure; this leaves only the callback, and the walk
        // goes on with the next image.
        if (!pixels)
            return;
        const auto ref = refs.find(name);
        if (ref == refs.end() || !ref->second.error.empty()) {
            differ.push_back(name + " (Pillow: " + (ref == refs.end() ? "not listed" : ref->second.error) + ")");
        } else {
            // The crc covers four bytes a pixel in our own size: a 64 x 32 image gives 8192 bytes.
            // crc32 with a null buffer returns the starting value.
            const unsigned long crc = crc32(crc32(0, nullptr, 0), pixels, static_cast<uInt>(w * h * 4));
            if (w != ref->second.width || h != ref->second.height || crc != ref->second.crc)
                differ.push_back(name);
        }
        Mem_Free(pixels);
    }));
    EXPECT_EQ(refs.size(), seen) << "Pillow listed another set of images";
    EXPECT_TRUE(failures.empty()) << failures.size() << " failed, the first " << failures.front();
    EXPECT_TRUE(differ.empty()) << differ.size() << " differ, the first " << differ.front();
    std::printf("%s: %zu TGA images\n", pack.c_str(), seen);
}

INSTANTIATE_TEST_SUITE_P(Packs, RealImages, ::testing::ValuesIn(OpenArenaImagePacks()),
                         [](const ::testing::TestParamInfo<std::string> &param) {
                             std::string n = param.param;
                             // GoogleTest takes only letters, digits and underscores here, so
                             // "a-b.pk3" becomes "a_b_pk3". Names must stay unique after this. The
                             // cast keeps isalnum defined for negative chars.
                             for (char &c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return n;
                         });

}  // namespace
