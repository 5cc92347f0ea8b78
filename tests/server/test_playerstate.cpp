// The server's player-state delta writer against its exact wire bytes.

#include <gtest/gtest.h>

#include <limits>

#include "server/playerstate.h"
#include "tests/server/playerstate_vectors.h"
#include "zvcommon/common.h"

using deltavec::Hex;
using deltavec::Msg;

TEST(SvWritePlayerState, VectorsProduceExactBytes) {
    for (const auto &v : psvec::PlayerStateVectors()) {
        SCOPED_TRACE(v.name);
        Msg m;
        SV_WritePlayerState(&v.from, &v.to, &m.buf);
        EXPECT_EQ(Hex(m.Written()), Hex(v.bytes));
    }
}

TEST(SvWritePlayerState, NullBaseCodesAgainstZeros) {
    const PlayerState zero{};
    for (const auto &v : psvec::PlayerStateVectors()) {
        SCOPED_TRACE(v.name);
        Msg with_zero, with_null;
        SV_WritePlayerState(&zero, &v.to, &with_zero.buf);
        SV_WritePlayerState(nullptr, &v.to, &with_null.buf);
        EXPECT_EQ(Hex(with_null.Written()), Hex(with_zero.Written()));
    }
}

TEST(SvWritePlayerState, AppendsAfterWhatTheFrameHolds) {
    // The frame header is already in the message; the player state follows it.
    const PlayerState zero{};
    PlayerState to{};
    to.stats[5] = 7;
    Msg m;
    MSG_WriteByte(&m.buf, 13);
    MSG_WriteLong(&m.buf, 1234);
    SV_WritePlayerState(&zero, &to, &m.buf);
    EXPECT_EQ(Hex(m.Written()), Hex({0x0D, 0xD2, 0x04, 0x00, 0x00, 0x0B, 0x00, 0x20, 0x00, 0x00, 0x00, 0x07, 0x00}));
}

TEST(SvWritePlayerState, NonFiniteFloatsStillCodeDeterministically) {
    // A broken game value must not make the writer misbehave: NaN travels
    // as 0, huge values saturate before their low bits are taken.
    PlayerState to{};
    to.fov = std::numeric_limits<float>::quiet_NaN();
    to.view_offset[0] = 1e30f;
    to.blend[0] = -std::numeric_limits<float>::infinity();
    Msg m;
    SV_WritePlayerState(nullptr, &to, &m.buf);
    // view offset (saturated int, low byte 0xFF), blend (saturated, low byte 0x00), fov 0
    EXPECT_EQ(Hex(m.Written()),
              Hex({0x0B, 0x80, 0xC0, 0x0C, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
}
