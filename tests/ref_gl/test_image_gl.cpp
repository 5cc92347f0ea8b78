// The image registry, uploads, filters and texture caches against the
// recording GL table: the calls each makes, the sizes and formats, the
// registry's finds, slots and frees, the drop errors that leave no
// half-built image; the built-in images, the default state and the swap
// interval; screenshots read through glReadPixels.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ref_gl/r_image.h"
#include "ref_gl/r_local.h"
#include "tests/support/image_gl.h"
#include "tests/support/fakes.h"
#include "tests/support/image_writer.h"
#include "tests/support/recording_gl.h"
#include "tests/support/test_util.h"
#include "unix/zvgl.h"
#include "zvcommon/cmd.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/mem.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<byte>;

// Looks an entry up by name and stores it with the pointer's own type. The recording table must be
// installed first, since the lookup goes through its zvwglGetProcAddress.
template <class F>
void Bind(F *pointer, const char *name) {
    *pointer = reinterpret_cast<F>(zvwglGetProcAddress(name));
}

// Fixture for tests that compare GL calls as text. Each test gets a fresh engine and an empty
// registry, and adds the extensions it wants before StartRegistry.
class ImageGL : public ::testing::Test {
protected:
    void SetUp() override {
        testutil::StartEngine({});
        RegisterImageCvars();
        recgl::Install();
        // Tests switch on single capabilities, so the whole configuration goes back to zero; edge
        // clamping is then set, and the test for plain GL_CLAMP turns it off itself.
        glConfig = GLConfig{};
        glConfig.textureEdgeClamp = 1;
        glState.stereoEnabled = 0;
        // A registry as a fresh renderer has it, whatever ran before here.
        R_ShutdownImageRegistry();
        // With the count at zero the next image takes slot 0 and texture number 1280, which many
        // expectations below rely on.
        r_numImages = 0;
    }
    void TearDown() override { recgl::Uninstall(); }

    // ARB multitexture as the extension set-up binds it.
    static void WithArbMultitexture() {
        // Call this before StartRegistry: the registry's start selects unit 0 through these
        // pointers and these unit numbers.
        Bind(&zvglActiveTextureARB, "glActiveTextureARB");
        Bind(&zvglClientActiveTextureARB, "glClientActiveTextureARB");
        Bind(&zvglMultiTexCoord2f, "glMultiTexCoord2fARB");
        glState.texture0Enum = 0x84C0;
        glState.texture1Enum = 0x84C1;
    }
    static void WithSgisMultitexture() {
        Bind(&zvglSelectTextureSGIS, "glSelectTextureSGIS");
        Bind(&zvglMultiTexCoord2f, "glMTexCoord2fSGIS");
        // The SGIS extension numbers its units differently from ARB, so tests pass glState's
        // values and not fixed constants.
        glState.texture0Enum = 0x835E;
        glState.texture1Enum = 0x835F;
    }
    static void StartRegistry() {
        R_InitImageRegistry();
        // The log is emptied so that a test sees its own calls and not those of the start-up.
        recgl::Clear();
    }
    static std::vector<std::string> Lines(const char *name) { return recgl::Lines(name); }
    static std::string &Out() { return fake::ConsoleText(); }
};

// ---------------------------------------------------------------------------
// Texture state

TEST_F(ImageGL, BindCacheMakesNoCallForTheBoundTexture) {
    StartRegistry();
    // Four binds give three calls: the second repeats the bound number and is skipped, while the
    // last goes back to 1300 after 1301 and must be sent.
    GL_BindTexture(1300);
    GL_BindTexture(1300);
    GL_BindTexture(1301);
    GL_BindTexture(1300);
    EXPECT_EQ(Lines("glBindTexture"), (std::vector<std::string>{"glBindTexture(0xde1, 1300)", "glBindTexture(0xde1, 1301)",
                                                                "glBindTexture(0xde1, 1300)"}));
}

TEST_F(ImageGL, UnitsKeepTheirOwnBindingsAndModes) {
    WithArbMultitexture();
    StartRegistry();
    // The start leaves unit 0 selected, so this binds without a select. The next line selects unit
    // 1 and binds, the third does nothing, and the fourth selects unit 0 but finds 1280 still
    // bound there: two binds in all.
    GL_BindOnUnit(glState.texture0Enum, 1280);
    GL_BindOnUnit(glState.texture1Enum, 1280);   // another unit: bound again
    GL_BindOnUnit(glState.texture1Enum, 1280);
    GL_BindOnUnit(glState.texture0Enum, 1280);   // unit 0 still has it
    GL_SetTexEnvMode(GL_MODULATE);       // set on unit 0 by the registry's start
    // This is the third select in the log. The mode of unit 1 is then set once, and the repeated
    // GL_REPLACE (7681) is dropped by the unit's own cache.
    GL_SelectTextureUnit(glState.texture1Enum);
    GL_SetTexEnvMode(GL_REPLACE);
    GL_SetTexEnvMode(GL_REPLACE);
    EXPECT_EQ(recgl::Count("glBindTexture"), 2);
    EXPECT_EQ(Lines("glActiveTextureARB"), (std::vector<std::string>{"glActiveTextureARB(0x84c1)",
                                                                     "glActiveTextureARB(0x84c0)",
                                                                     "glActiveTextureARB(0x84c1)"}));
    // Each ARB select moves the client unit too, so texture coordinate arrays follow the same
    // unit.
    EXPECT_EQ(recgl::Count("glClientActiveTextureARB"), 3);
    EXPECT_EQ(Lines("glTexEnvf"), (std::vector<std::string>{"glTexEnvf(0x2300, 0x2200, 7681)"}));
}

TEST_F(ImageGL, UnitSelectionByTheEntryThereIs) {
    // None: nothing at all.
    StartRegistry();
    // With neither extension bound, selecting and enabling the second unit must both return
    // without a GL call, not even glEnable, which would act on the single unit there is.
    GL_SelectTextureUnit(0x84C1);
    GL_EnableSecondUnit(true);
    EXPECT_EQ(recgl::TotalCalls(), 0u);
    // SGIS: its own select, no client unit.
    recgl::Install();
    // The SGIS entries are bound on a freshly installed table, so the ARB count below would show a
    // select that took the wrong path.
    WithSgisMultitexture();
    StartRegistry();
    GL_SelectTextureUnit(glState.texture1Enum);
    EXPECT_EQ(Lines("glSelectTextureSGIS"), (std::vector<std::string>{"glSelectTextureSGIS(0x835f)"}));
    EXPECT_EQ(recgl::Count("glActiveTextureARB"), 0);
}

TEST_F(ImageGL, SecondUnitEnabledAndBackOnTheFirst) {
    WithArbMultitexture();
    StartRegistry();
    GL_EnableSecondUnit(true);
    // The whole log is compared, so the order counts: unit 1 is selected before texturing is
    // enabled and its mode set to GL_MODULATE (8448), and unit 0 is selected again last.
    EXPECT_EQ(recgl::Lines(), (std::vector<std::string>{"glActiveTextureARB(0x84c1)", "glClientActiveTextureARB(0x84c1)",
                                                        "glEnable(0xde1)", "glTexEnvf(0x2300, 0x2200, 8448)",
                                                        "glActiveTextureARB(0x84c0)",
                                                        "glClientActiveTextureARB(0x84c0)"}));
    recgl::Clear();
    // Switching off needs the same trip to unit 1 and back but sets no mode.
    GL_EnableSecondUnit(false);
    EXPECT_EQ(Lines("glDisable"), (std::vector<std::string>{"glDisable(0xde1)"}));
    EXPECT_EQ(recgl::Count("glTexEnvf"), 0);
    // A bind after the switch must go to unit 0 without another select; the two counted are the
    // ones GL_EnableSecondUnit(false) made.
    GL_BindTexture(1290);
    EXPECT_EQ(recgl::Count("glActiveTextureARB"), 2);   // unit 0 is current afterwards
}

TEST_F(ImageGL, NobindBindsTheNoTextureImage) {
    StartRegistry();
    R_InitBuiltinImages();
    recgl::Clear();
    Cvar_Set("r_nobind", "1");
    // With r_nobind set the number asked for is ignored, so 1999 need not belong to an image.
    GL_BindTexture(1999);
    EXPECT_EQ(Lines("glBindTexture"),
              (std::vector<std::string>{"glBindTexture(0xde1, " + std::to_string(r_notexture->texnum) + ")"}));
}

// ---------------------------------------------------------------------------
// Uploads

// Every glTexImage2D as "level WxH internal".
std::vector<std::string> Levels() {
    // One line for each upload in call order, which lets a test compare a whole mipmap chain at
    // once.
    std::vector<std::string> out;
    for (const recgl::Call &c : recgl::Calls())
        if (!std::strcmp(c.name, "glTexImage2D")) {
            char line[64];
            // The arguments follow glTexImage2D: 1 is the level, 2 the internal format, 3 the
            // width and 4 the height.
            std::snprintf(line, sizeof line, "%lld %lldx%lld 0x%llx", static_cast<long long>(c.args[1].i),
                          static_cast<long long>(c.args[3].i), static_cast<long long>(c.args[4].i),
                          static_cast<long long>(c.args[2].i));
            out.push_back(line);
        }
    return out;
}

// The pattern is made without alpha, so uploads of it are expected in an RGB format (0x1907 with
// default settings).
Bytes Opaque(int w, int h) { return imgw::Pattern(w, h, false).pixels; }

TEST_F(ImageGL, UploadSizesFromPicmipSkymipAndTheDriver) {
    StartRegistry();
    maxTextureSize = 1024;
    const Bytes src = Opaque(300, 200);
    // 300 by 200 is first rounded up to 512 by 256, and each picmip step then halves both sides.
    // At 15 steps both would reach 0, so each side is held at 1. Sky images take r_skymip in place
    // of r_picmip.
    const struct {
        const char *what, *picmip, *skymip;
        int flags;
        const char *level0;
    } cases[] = {
        {"rounded up", "0", "0", IMAGE_NOMIPMAP, "0 512x256 0x1907"},
        {"picmip 1", "1", "0", IMAGE_NOMIPMAP, "0 256x128 0x1907"},
        {"no picmip", "2", "0", IMAGE_NOMIPMAP | IMAGE_NOPICMIP, "0 512x256 0x1907"},
        {"sky takes skymip", "0", "1", IMAGE_NOMIPMAP | IMAGE_SKY, "0 256x128 0x1907"},
        {"picmip held at 15", "40", "0", IMAGE_NOMIPMAP, "0 1x1 0x1907"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Latched settings, applied at once as a video restart would.
        Cvar_ForceSet("r_picmip", c.picmip);
        Cvar_ForceSet("r_skymip", c.skymip);
        recgl::Clear();
        GL_Upload32(src.data(), 300, 200, c.flags);
        EXPECT_EQ(Levels(), (std::vector<std::string>{c.level0}));
    }
}

TEST_F(ImageGL, MipmapsGoDownToOneByOne) {
    StartRegistry();
    // A side that has reached 1 stays there while the other goes on halving, so 1 by 8 makes four
    // levels.
    const Bytes src = Opaque(1, 8);
    GL_Upload32(src.data(), 1, 8, 0);
    EXPECT_EQ(Levels(), (std::vector<std::string>{"0 1x8 0x1907", "1 1x4 0x1907", "2 1x2 0x1907", "3 1x1 0x1907"}));
    recgl::Clear();
    // When the driver can build mipmaps itself, level 0 is the one upload and the texture
    // parameter 0x8191 (GL_GENERATE_MIPMAP_SGIS) asks for the rest.
    glConfig.sgisGenerateMipmap = 1;
    GL_Upload32(src.data(), 1, 8, 0);
    EXPECT_EQ(Levels(), (std::vector<std::string>{"0 1x8 0x1907"}));
    EXPECT_EQ(Lines("glTexParameteri"), (std::vector<std::string>{"glTexParameteri(0xde1, 0x8191, 1)"}));
}

TEST_F(ImageGL, InternalFormatBySamplesBitsAndCompression) {
    StartRegistry();
    Bytes opaque = Opaque(4, 4), alpha = opaque;
    // One texel out of sixteen, and just one step below opaque, is enough to choose a format with
    // alpha.
    alpha[4 * 9 + 3] = 254;
    const struct {
        const char *bits;
        bool compression, withAlpha;
        // Compression wins over r_texturebits, and a depth other than 16 or 32, such as 24, gets
        // the unsized format as 0 does.
        GLenum internal;
    } cases[] = {
        {"0", false, false, GL_RGB},       {"0", false, true, GL_RGBA},
        {"16", false, false, GL_RGB5},     {"16", false, true, GL_RGBA4},
        {"32", false, false, GL_RGB8},     {"32", false, true, GL_RGBA8},
        {"24", false, true, GL_RGBA},      {"16", true, false, 0x84ED /* GL_COMPRESSED_RGB_ARB */},
        {"32", true, true, 0x84EE /* GL_COMPRESSED_RGBA_ARB */},
    };
    for (const auto &c : cases) {
        Cvar_ForceSet("r_texturebits", c.bits);
        glConfig.textureCompression = c.compression;
        recgl::Clear();
        GL_Upload32((c.withAlpha ? alpha : opaque).data(), 4, 4, IMAGE_NOMIPMAP);
        ASSERT_EQ(recgl::Count("glTexImage2D"), 1);
        // The format is read from the last call in the log, so with one level the upload must also
        // be the final GL call.
        EXPECT_EQ(recgl::Calls().back().args[2].i, static_cast<std::int64_t>(c.internal))
            << c.bits << (c.compression ? " compressed" : "") << (c.withAlpha ? " alpha" : "");
    }
}

TEST_F(ImageGL, FiltersWrapAndAnisotropy) {
    StartRegistry();
    const Bytes src = Opaque(4, 4);
    glConfig.textureFilterAnisotropic = 1;
    glConfig.maxTextureFilterAnisotropy = 8;
    // The cvar asks for 16 but the driver offers 8, and the smaller is what must be sent.
    Cvar_ForceSet("gl_ext_texture_filter_anisotropic", "16");
    GL_Upload32(src.data(), 4, 4, IMAGE_CLAMP);
    EXPECT_EQ(Lines("glTexParameterf"), (std::vector<std::string>{
                                            "glTexParameterf(0xde1, 0x2801, 9985)",   // min: linear mipmap nearest
                                            "glTexParameterf(0xde1, 0x2800, 9729)",   // mag: linear
                                            "glTexParameterf(0xde1, 0x84fe, 8)",      // the driver's most
                                            "glTexParameterf(0xde1, 0x2802, 33071)",  // clamp to edge
                                            "glTexParameterf(0xde1, 0x2803, 33071)",
                                        }));
    recgl::Clear();
    // Without anisotropy that call disappears, which leaves four; without edge clamping the wrap
    // mode falls back from 33071 to the older 10496.
    glConfig.textureFilterAnisotropic = 0;
    glConfig.textureEdgeClamp = 0;
    GL_Upload32(src.data(), 4, 4, IMAGE_CLAMP | IMAGE_NOMIPMAP);
    EXPECT_EQ(Lines("glTexParameterf"), (std::vector<std::string>{
                                            "glTexParameterf(0xde1, 0x2801, 9729)",   // no mipmaps: mag filter
                                            "glTexParameterf(0xde1, 0x2800, 9729)",
                                            "glTexParameterf(0xde1, 0x2802, 10496)",  // GL_CLAMP
                                            "glTexParameterf(0xde1, 0x2803, 10496)",
                                        }));
    recgl::Clear();
    GL_Upload32(src.data(), 4, 4, 0);
    // Index 2 is the first wrap call, after the two filter calls.
    EXPECT_EQ(Lines("glTexParameterf")[2], "glTexParameterf(0xde1, 0x2802, 10497)");   // repeat
}

TEST_F(ImageGL, PowerOfTwoWithoutMipmapsIsUploadedWithoutACopy) {
    StartRegistry();
    const Bytes src = Opaque(64, 32);
    GL_Upload32(src.data(), 64, 32, IMAGE_NOMIPMAP);
    ASSERT_EQ(recgl::Count("glTexImage2D"), 1);
    // Comparing the pointer itself shows that the caller's pixels went to GL directly, with no
    // resampled buffer between.
    EXPECT_EQ(recgl::Calls().back().args[8].p, src.data());
    recgl::Clear();
    GL_Upload32(src.data(), 64, 32, 0);
    // With mipmaps the last upload is the smallest level, which has to come from a buffer other
    // than the caller's.
    EXPECT_NE(recgl::Calls().back().args[8].p, src.data());
}

TEST_F(ImageGL, SizeOnlyComputesTheSizeAndUploadsNothing) {
    StartRegistry();
    // The null pixels are allowed because nothing is uploaded; the image still takes a slot, a
    // texture number and a bind, and gets the rounded size 512 by 256.
    Image *image = Draw_LoadPic("video/intro", nullptr, 320, 240, IMAGE_NOMIPMAP | IMAGE_NOPICMIP | IMAGE_SIZEONLY, 8);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->uploadWidth, 512);
    EXPECT_EQ(image->uploadHeight, 256);
    EXPECT_EQ(recgl::Count("glTexImage2D"), 0);
    EXPECT_EQ(Lines("glBindTexture"), (std::vector<std::string>{"glBindTexture(0xde1, 1280)"}));
}

TEST_F(ImageGL, EightBitUploadsUpTo512By256) {
    StartRegistry();
    // The limit is 512 * 256 = 131072 indices. One column more makes 131328, and the buffer is
    // large enough for both loads.
    Bytes indices(513 * 256, 7);
    Image *ok = Draw_LoadPic("pics/big", indices.data(), 512, 256, IMAGE_NOMIPMAP, 8);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(Levels(), (std::vector<std::string>{"0 512x256 0x1907"}));
    recgl::Clear();
    Out().clear();
    // The drop error leaves as a ComAbortFrame exception after slot 1 has been taken, so the
    // checks that follow look at the clean-up of that slot.
    EXPECT_THROW(Draw_LoadPic("pics/bigger", indices.data(), 513, 256, IMAGE_NOMIPMAP, 8), ComAbortFrame);
    EXPECT_NE(Out().find("GL_Upload8: too large"), std::string::npos);
    // The half-built image is gone: its slot is free and its texture deleted.
    EXPECT_EQ(r_images[1].texnum, 0);
    EXPECT_EQ(Lines("glDeleteTextures").size(), 1u);
    // The next image must get the slot that the failed one gave back, and not slot 2.
    EXPECT_EQ(Draw_LoadPic("pics/next", indices.data(), 2, 2, 0, 8), &r_images[1]);
}

TEST_F(ImageGL, AlphaImagesAreUploadedAsTheyStand) {
    StartRegistry();
    // Fifteen bytes in rows of five: at GL's default alignment of 4 each row would be taken as
    // eight bytes and the read would run past the end. The size also stays 5 by 3, with no
    // rounding to powers of two.
    Bytes alpha(5 * 3, 9);
    Image *image = Draw_LoadPic("fog/ramp", alpha.data(), 5, 3, IMAGE_ALPHA, 8);
    EXPECT_EQ(image->uploadWidth, 5);
    EXPECT_EQ(image->uploadHeight, 3);
    EXPECT_EQ(Lines("glTexImage2D"), (std::vector<std::string>{"glTexImage2D(0xde1, 0, 6406, 5, 3, 0, 0x1906, 0x1401, ptr)"}));
    // Rows of any width are read packed.
    EXPECT_EQ(Lines("glPixelStorei"), (std::vector<std::string>{"glPixelStorei(0xcf5, 1)", "glPixelStorei(0xcf5, 4)"}));
}

// ---------------------------------------------------------------------------
// Registry

class ImageRegistry : public ImageGL {
protected:
    // Adds two small files to the base fixture and starts the registry, so these tests must not
    // depend on extensions bound later. The files are written after the base set-up has started
    // the engine.
    void SetUp() override {
        ImageGL::SetUp();
        StartRegistry();
        testutil::WriteFile("basecrv/textures/a.tga", imgw::Tga(imgw::Pattern(8, 8, false)));
        testutil::WriteFile("basecrv/textures/b.pcx",
                            imgw::Pcx(4, 2, Bytes(8, 3), Bytes(768, 1)));
    }
};

TEST_F(ImageRegistry, FindsByNameAndFlags) {
    Image *a = R_RegisterImage("textures/a.tga", 0);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->name, "textures/a.tga");
    EXPECT_EQ(a->texnum, 1280);
    EXPECT_EQ(a->width, 8);
    // The same name with the same flags returns the existing image; other flags make a second
    // image of the same file, with the next number.
    EXPECT_EQ(R_RegisterImage("textures/a.tga", 0), a);
    Image *clamped = R_RegisterImage("textures/a.tga", IMAGE_CLAMP);
    ASSERT_NE(clamped, nullptr);
    EXPECT_NE(clamped, a);
    EXPECT_EQ(clamped->texnum, 1281);
    // The name as requested is kept; case matters.
    Image *slashed = R_RegisterImage("/textures/a.tga", 0);
    ASSERT_NE(slashed, nullptr);
    EXPECT_STREQ(slashed->name, "/textures/a.tga");
    // Where the file system tells case apart this is a null pointer, elsewhere a second image;
    // both pass, since neither is the first one.
    EXPECT_NE(R_RegisterImage("Textures/a.tga", 0), a);
    // PCX indices go through the palette.
    Image *b = R_RegisterImage("textures/b", IMAGE_NOMIPMAP);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->uploadWidth, 4);
    // Short names and missing files give nothing.
    EXPECT_EQ(R_RegisterImage("a.tg", 0), nullptr);
    EXPECT_EQ(R_RegisterImage(nullptr, 0), nullptr);
    EXPECT_EQ(R_RegisterImage("textures/none.tga", 0), nullptr);
}

TEST_F(ImageRegistry, TooLongNameIsADropError) {
    // No file has this name, yet the result is an error and not a null pointer, so the length has
    // to be checked before the search gives up.
    const std::string name(64, 'x');
    EXPECT_THROW(R_RegisterImage(name.c_str(), 0), ComAbortFrame);
    EXPECT_NE(Out().find("Draw_LoadPic: \"" + name + "\" is too long"), std::string::npos);
}

TEST_F(ImageRegistry, TheSlotsRunOutAtMaxGltexturesAndFreedSlotsAreReused) {
    const Bytes px = Opaque(1, 1);
    char name[32];
    for (int i = 0; i < MAX_GLTEXTURES; i++) {
        std::snprintf(name, sizeof name, "img/%d", i);
        // The slots are filled from 0 upwards with none skipped, so slot i holds texture number
        // 1280 + i.
        ASSERT_EQ(Draw_LoadPic(name, px.data(), 1, 1, IMAGE_NOMIPMAP, 32), &r_images[i]);
    }
    Out().clear();
    EXPECT_THROW(Draw_LoadPic("img/one-more", px.data(), 1, 1, IMAGE_NOMIPMAP, 32), ComAbortFrame);
    EXPECT_NE(Out().find("MAX_GLTEXTURES"), std::string::npos);
    EXPECT_EQ(r_numImages, MAX_GLTEXTURES);
    // Stale images are freed at the end of a registration: slot 5 stamped again stays.
    r_registrationSequence++;
    // Raising the sequence makes every image stale at once; stamping slot 5 with the new value
    // stands for an image that was asked for again.
    r_images[5].registrationSequence = r_registrationSequence;
    recgl::Clear();
    R_FreeUntouchedImages();
    EXPECT_EQ(recgl::Count("glDeleteTextures"), MAX_GLTEXTURES - 1);
    EXPECT_EQ(r_images[5].texnum, 1285);
    EXPECT_EQ(r_images[0].texnum, 0);
    EXPECT_EQ(r_images[0].name[0], '\0');
    EXPECT_EQ(r_numImages, MAX_GLTEXTURES);   // the high-water mark stays
    // The search for a free slot starts at the beginning, so slot 0 is reused although the count
    // still stands at its limit.
    EXPECT_EQ(Draw_LoadPic("img/again", px.data(), 1, 1, 0, 32), &r_images[0]);
}

TEST_F(ImageRegistry, AFreedTextureNumberIsBoundAgainWhenItsSlotIsReused) {
    // The image of slot 0 is bound, then freed: GL falls back to texture 0,
    // so the next image in that slot, with the same number, must bind it
    // again before its upload, or the pixels would land in texture 0.
    Image *a = R_RegisterImage("textures/a.tga", 0);
    ASSERT_EQ(a->texnum, 1280);
    r_registrationSequence++;
    R_FreeUntouchedImages();
    // The bind made when the first image was loaded is dropped from the log, so the one found
    // below belongs to the second image.
    recgl::Clear();
    Image *b = R_RegisterImage("textures/b", 0);
    ASSERT_EQ(b, a);
    EXPECT_EQ(Lines("glBindTexture"), (std::vector<std::string>{"glBindTexture(0xde1, 1280)"}));
    ASSERT_FALSE(recgl::Calls().empty());
    // The order matters as much as the count: the bind must come before any upload or parameter
    // call.
    EXPECT_STREQ(recgl::Calls().front().name, "glBindTexture");
}

TEST_F(ImageRegistry, EndOfRegistrationKeepsTheBuiltinImages) {
    R_InitBuiltinImages();
    Image *a = R_RegisterImage("textures/a.tga", 0);
    r_registrationSequence++;
    R_FreeUntouchedImages();
    // The ordinary image was not asked for again and is freed, while the built-in ones are kept
    // without the test stamping them.
    EXPECT_EQ(a->texnum, 0);
    for (Image *builtin : {r_notexture, r_dlighttexture, r_particletexture, r_whitetexture, r_fogtexture}) {
        ASSERT_NE(builtin, nullptr);
        EXPECT_NE(builtin->texnum, 0) << builtin->name;
        EXPECT_EQ(builtin->registrationSequence, r_registrationSequence);
    }
    // Shutdown goes by other rules than the end of a registration: here the built-in images are
    // freed as well.
    R_ShutdownImageRegistry();
    for (int i = 0; i < r_numImages; i++)
        EXPECT_EQ(r_images[i].texnum, 0);
}

TEST_F(ImageRegistry, DropErrorWhileLoadingLeavesNothingBehind) {
    // Type 1 with 8 bits is a colour-mapped TGA, which makes the decoder raise a drop error before
    // any image exists. The PCX decodes, but its 600 * 300 = 180000 indices fail later, in the
    // upload.
    imgw::TgaOptions mapped;
    mapped.type = 1;
    mapped.bits = 8;
    testutil::WriteFile("basecrv/textures/mapped.tga", imgw::Tga(imgw::Pattern(16, 16, false), mapped));
    testutil::WriteFile("basecrv/textures/huge.pcx", imgw::Pcx(600, 300, Bytes(600 * 300, 4), Bytes(768, 2)));
    // Both pool totals are taken before the errors, so a file buffer or pixel buffer left behind
    // by either would change them.
    const std::size_t zone = zoneMemPool->totalsize, temp = tempMemPool->totalsize;
    EXPECT_THROW(R_RegisterImage("textures/mapped", 0), ComAbortFrame);
    EXPECT_THROW(R_RegisterImage("textures/huge", 0), ComAbortFrame);   // more than 512 x 256 indices
    EXPECT_EQ(zoneMemPool->totalsize, zone);
    EXPECT_EQ(tempMemPool->totalsize, temp);
    for (int i = 0; i < r_numImages; i++)
        EXPECT_EQ(r_images[i].texnum, 0) << i;
}

TEST_F(ImageRegistry, TextureFilterByNameRefiltersEveryImage) {
    Image *a = R_RegisterImage("textures/a.tga", 0);
    Image *b = R_RegisterImage("textures/b", IMAGE_NOMIPMAP);
    ASSERT_TRUE(a && b);
    recgl::Clear();
    // The name is matched without regard to case. Each of the two images is bound once and gets
    // its min and mag filter, which makes two binds and four parameter calls.
    GL_SetTextureFilter("gl_nearest");
    EXPECT_EQ(textureFilterMin, GL_NEAREST);
    EXPECT_EQ(textureFilterMag, GL_NEAREST);
    EXPECT_EQ(recgl::Count("glBindTexture"), 2);
    EXPECT_EQ(recgl::Count("glTexParameterf"), 4);
    GL_SetTextureFilter("GL_LINEAR_MIPMAP_LINEAR");
    EXPECT_EQ(textureFilterMin, GL_LINEAR_MIPMAP_LINEAR);
    recgl::Clear();
    Out().clear();
    // An unknown name must leave the filters as they were and touch no texture.
    GL_SetTextureFilter("bilinear");
    EXPECT_EQ(Out(), "bad filter name\n");
    EXPECT_EQ(textureFilterMin, GL_LINEAR_MIPMAP_LINEAR);
    EXPECT_EQ(recgl::TotalCalls(), 0u);
}

TEST_F(ImageRegistry, ImageListPrintsSizesAndTheTexelTotal) {
    R_RegisterImage("textures/a.tga", 0);
    R_RegisterImage("textures/b", 0);
    Out().clear();
    GL_ListImages_f();
    // The total is 8 * 8 + 4 * 2 = 72 texels, level 0 of each image.
    EXPECT_EQ(Out(), "------------------\n"
                     "   8   8: textures/a.tga\n"
                     "   4   2: textures/b\n"
                     "Total texel count (not counting mipmaps): 72\n");
}

// ---------------------------------------------------------------------------
// Start-up state

TEST_F(ImageGL, RegistryStartSelectsUnitZeroAndReadsTheDriverLimit) {
    WithArbMultitexture();
    recgl::SetIntegers(GL_MAX_TEXTURE_SIZE, {4096});
    // Called directly and not through StartRegistry, which would empty the log that is checked
    // here.
    R_InitImageRegistry();
    EXPECT_EQ(r_registrationSequence, 1);
    EXPECT_EQ(maxTextureSize, 4096);
    EXPECT_EQ(Lines("glActiveTextureARB"), (std::vector<std::string>{"glActiveTextureARB(0x84c0)"}));
    EXPECT_EQ(Lines("glTexEnvf"), (std::vector<std::string>{"glTexEnvf(0x2300, 0x2200, 8448)"}));
}

TEST_F(ImageGL, DefaultStateInItsOrder) {
    // The swap interval is the last call expected, and it needs this entry bound to be made at
    // all.
    Bind(&zvwglSwapIntervalEXT, "wglSwapIntervalEXT");
    StartRegistry();
    // The mode set here must reach the filter calls below: 9728 is GL_NEAREST, for both min and
    // mag.
    Cvar_Set("r_texturemode", "GL_NEAREST");
    Cvar_Set("gl_swapinterval", "1");
    R_SetDefaultState();
    EXPECT_EQ(recgl::Lines(), (std::vector<std::string>{
                                  "glClearColor(1, 0, 0.5, 0.5)",
                                  "glEnable(0xde1)",
                                  "glDisable(0xb71)",
                                  "glDisable(0xb44)",
                                  "glDisable(0xb90)",
                                  "glDisable(0xbe2)",
                                  "glColor4f(1, 1, 1, 1)",
                                  "glShadeModel(0x1d01)",
                                  "glPolygonMode(0x408, 0x1b02)",
                                  "glPolygonOffset(-1, -2)",
                                  "glTexParameterf(0xde1, 0x2801, 9728)",
                                  "glTexParameterf(0xde1, 0x2800, 9728)",
                                  "glTexParameterf(0xde1, 0x2802, 10497)",
                                  "glTexParameterf(0xde1, 0x2803, 10497)",
                                  "glBlendFunc(0x302, 0x303)",
                                  "wglSwapIntervalEXT(1)",
                              }));
}

TEST_F(ImageGL, SwapIntervalChangeInStereoIsConsumedWithoutACall) {
    StartRegistry();
    Bind(&zvwglSwapIntervalEXT, "wglSwapIntervalEXT");
    glState.stereoEnabled = 1;
    Cvar_Set("gl_swapinterval", "1");
    R_UpdateSwapInterval();
    // The change counts as handled even though stereo kept it from the driver, so leaving stereo
    // does not apply it late; it takes another change of the cvar.
    EXPECT_EQ(gl_swapinterval->modified, 0);
    EXPECT_EQ(recgl::Count("wglSwapIntervalEXT"), 0);
    glState.stereoEnabled = 0;
    R_UpdateSwapInterval();   // nothing left to apply
    EXPECT_EQ(recgl::Count("wglSwapIntervalEXT"), 0);
    // The value is cut to a whole number, not rounded: 2.7 gives 2.
    Cvar_Set("gl_swapinterval", "2.7");
    R_UpdateSwapInterval();
    EXPECT_EQ(Lines("wglSwapIntervalEXT"), (std::vector<std::string>{"wglSwapIntervalEXT(2)"}));
}

TEST_F(ImageGL, BuiltinImagesInTheirOrderWithTheirFlags) {
    StartRegistry();
    // The total in the temporary pool must be the same again once the images exist.
    const std::size_t temp = tempMemPool->totalsize;
    R_InitBuiltinImages();
    const struct {
        Image *image;
        const char *name;
        int size, flags;
    } cases[] = {
        {r_notexture, "***r_notexture***", 8, 0},
        {r_dlighttexture, "***r_dlighttexture***", 64, IMAGE_CLAMP | IMAGE_NOMIPMAP | IMAGE_NOPICMIP},
        {r_particletexture, "***r_particletexture***", 16, IMAGE_NOMIPMAP},
        {r_whitetexture, "***r_whitetexture***", 32, 0},
        {r_fogtexture, "***r_fogtexture***", 256, IMAGE_NOMIPMAP | IMAGE_ALPHA},
    };
    for (std::size_t i = 0; i < std::size(cases); i++) {
        const auto &c = cases[i];
        // The built-in images take slots 0 to 4 in this order, so moving one in the set-up changes
        // its slot and its texture number.
        ASSERT_EQ(c.image, &r_images[i]);
        EXPECT_STREQ(c.image->name, c.name);
        EXPECT_EQ(c.image->width, c.size);
        EXPECT_EQ(c.image->uploadWidth, c.size);
        EXPECT_EQ(c.image->flags, c.flags);
    }
    EXPECT_EQ(tempMemPool->totalsize, temp) << "every pixel buffer is freed after its upload";
}

TEST_F(ImageGL, GlStringsPrintsWhatTheStartUpKept) {
    glConfig.vendorString = "V";
    glConfig.rendererString = "R";
    glConfig.versionString = nullptr;   // a driver that gave none is no crash
    glConfig.extensionsString = "E1 E2";
    Out().clear();
    R_GLStrings_f();
    EXPECT_EQ(Out(), "GL_VENDOR: V\nGL_RENDERER: R\nGL_VERSION: \nGL_EXTENSIONS: E1 E2\n");
}

// ---------------------------------------------------------------------------
// Screenshots over the recording table

class ScreenShotGL : public ImageGL {
protected:
    void SetUp() override {
        ImageGL::SetUp();
        StartRegistry();
        fs::remove_all("basecrv/screenshots");
        glState.vidWidth = 317;   // no multiple of 4: rows must come packed
        glState.vidHeight = 5;
        // Three different values for red, green and blue make a swapped channel order visible in
        // the files.
        recgl::SetReadPixelsColor(200, 100, 50, 255);
        Cvar_Set("r_screenshot_jpeg", "1");
        Out().clear();
    }
    static void Run(const std::string &line) {
        // The command buffer takes commands by line, so the newline ends this one, and the call
        // after it runs it at once.
        Cbuf_AddText((line + "\n").c_str());
        Cbuf_Execute();
    }
};

TEST_F(ScreenShotGL, TgaShotHoldsTheFrameAsBlueGreenRed) {
    Cvar_Set("r_screenshot_jpeg", "0");
    for (int bgra : {0, 1}) {
        SCOPED_TRACE(bgra);
        glConfig.bgra = bgra;
        recgl::Clear();
        R_ScreenShot(nullptr, 0);
        // The second pass finds number 000 already taken by the first and moves on to 001.
        const std::string shot = bgra ? "corvan001.tga" : "corvan000.tga";
        EXPECT_NE(Out().find("Wrote " + shot + "\n"), std::string::npos) << Out();
        const std::string file = testutil::ReadFile("basecrv/screenshots/" + shot);
        ASSERT_EQ(file.size(), 18u + 317 * 5 * 3);
        // TGA stores blue first, so the colour 200, 100, 50 is found as 50, 100, 200 after the
        // 18-byte header. It must be so whether the driver delivered BGR (0x80e0) or RGB (0x1907).
        for (std::size_t i = 18; i < file.size(); i += 3)
            ASSERT_EQ(Bytes(file.begin() + i, file.begin() + i + 3), (Bytes{50, 100, 200})) << i;
        EXPECT_EQ(Lines("glReadPixels"), (std::vector<std::string>{std::string("glReadPixels(0, 0, 317, 5, ") +
                                                                   (bgra ? "0x80e0" : "0x1907") + ", 0x1401, ptr)"}));
        // A row is 317 * 3 = 951 bytes, which GL would pad to 952 at its default alignment;
        // packing is set to 1 for the read and back to 4 after it.
        EXPECT_EQ(Lines("glPixelStorei"), (std::vector<std::string>{"glPixelStorei(0xd05, 1)", "glPixelStorei(0xd05, 4)"}));
    }
}

TEST_F(ScreenShotGL, JpegShotAndItsQuality) {
    // Values outside 1 to 100 are replaced by 85, and the cvar itself is rewritten; both ends of
    // the range are kept.
    const struct {
        const char *set, *used;
    } cases[] = {{"0", "85"}, {"-5", "85"}, {"150", "85"}, {"100", "100"}, {"1", "1"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.set);
        Cvar_Set("r_screenshot_jpeg_quality", c.set);
        R_ScreenShot(nullptr, 1);
        EXPECT_STREQ(r_screenshot_jpeg_quality->string, c.used);
    }
    // This is the shot from the first case, taken at quality 85; the later ones have higher
    // numbers.
    const std::string file = testutil::ReadFile("basecrv/screenshots/corvan000.jpg");
    byte *pixels = nullptr;
    int w = 0, h = 0;
    R_DecodeJPEG(reinterpret_cast<const byte *>(file.data()), file.size(), "shot", &pixels, &w, &h);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w, 317);
    EXPECT_EQ(h, 5);
    EXPECT_NEAR(pixels[0], 200, 4);
    EXPECT_NEAR(pixels[1], 100, 4);
    EXPECT_NEAR(pixels[2], 50, 4);
    Mem_Free(pixels);
    // The second argument was 1 for each shot, which suppresses the message.
    EXPECT_EQ(Out().find("Wrote"), std::string::npos);
}

TEST_F(ScreenShotGL, CommandIsSilentOnlyForTheWordSilent) {
    Cmd_AddCommand("screenshot", R_ScreenShot_f);
    // The word is compared without regard to case, and the file is still written.
    Run("screenshot SiLeNt");
    EXPECT_EQ(Out(), "");
    EXPECT_TRUE(fs::exists("basecrv/screenshots/corvan000.jpg"));
    // Any other argument counts as none: it neither silences the command nor names the file, which
    // gets the next number.
    Run("screenshot loud");
    EXPECT_EQ(Out(), "Wrote corvan001.jpg\n");
    Out().clear();
    Run("screenshot");
    EXPECT_EQ(Out(), "Wrote corvan002.jpg\n");
}

TEST_F(ScreenShotGL, NoDriverBoundTakesNoShot) {
    // The client's cl_avidemo asks for shots whether or not a renderer started.
    const auto readPixels = zvglReadPixels;
    // The renderer's pointer is cleared by hand to stand for no driver, and put back before the
    // checks so that later code finds it again.
    zvglReadPixels = nullptr;
    R_ScreenShot("avidemo000", 1);
    R_ScreenShot(nullptr, 0);
    zvglReadPixels = readPixels;
    // The set-up removed this directory, so its absence shows that the shots stopped before
    // creating it.
    EXPECT_FALSE(fs::exists("basecrv/screenshots"));
    EXPECT_EQ(Out(), "");
}

TEST_F(ScreenShotGL, NamedShotsAreWrittenQuietly) {
    // A given name is used without a number, and the extension is added to it.
    R_ScreenShot("avidemo012", 1);
    EXPECT_TRUE(fs::exists("basecrv/screenshots/avidemo012.jpg"));
    EXPECT_EQ(Out(), "");
}

}  // namespace
