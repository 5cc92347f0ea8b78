// The world of every OpenArena map in the real server with the real game
// module: a minute of game time with its movers, four scripted clients
// walking about and a fifth standing by, over the in-process network
// stand-in. No frame may end the level, and nothing the wire carries may be
// a NaN. Where the map has them, the standing client is put on a jump pad
// (it must fly the pad's arc) and into a teleporter (it must come out at the
// destination).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "game/zv_shared.h"
#include "server/server.h"
#include "tests/server/sv_test_peer.h"
#include "tests/support/fakes.h"
#include "tests/support/server_harness.h"
#include "tests/support/test_client.h"
#include "tests/support/test_util.h"
#include "zvcommon/cmodel.h"
#include "zvcommon/cvar.h"
#include "tests/support/openarena.h"

namespace {

namespace fs = std::filesystem;

constexpr const char *kMapPack = kOpenArenaPack;
constexpr int kWalkers = 4;
constexpr int kClients = kWalkers + 1;   // the last one stands by for the pads and teleporters
constexpr int kStepMsec = 20;
constexpr int kRunMsec = 60000;
constexpr int MASK_PLAYERSOLID_WORLD = 0x10001;   // what players stand on, bodies left out

// The server and the clients share one address and differ only in port: 27910 for the server,
// 28000 to 28004 for the clients.
NetAdr Loopback(int port) { return peer::IpAdr(127, 0, 0, 1, port); }

// One map entity as its keys.
using MapEntity = std::map<std::string, std::string>;

// Reads brace-delimited blocks of key and value tokens until the text runs out or a block does not
// open with a brace. A key given twice keeps its last value. The key is copied into a string
// before the value is parsed, so it holds even if the parser reuses its buffer.
std::vector<MapEntity> ParseEntities(const char *text) {
    std::vector<MapEntity> out;
    for (;;) {
        const char *token = COM_Parse(&text, true);
        if (!text || token[0] != '{')
            break;
        MapEntity e;
        for (;;) {
            std::string key = COM_Parse(&text, true);
            if (!text || key == "}")
                break;
            e[key] = COM_Parse(&text, true);
        }
        out.push_back(e);
    }
    return out;
}

// The vector is cleared first, so a missing or short text leaves zeros in the components that were
// not read. An empty string gives 0 0 0 and false.
bool ReadVector(const std::string &text, vec3_t out) {
    VectorClear(out);
    return std::sscanf(text.c_str(), "%f %f %f", &out[0], &out[1], &out[2]) == 3;
}

// Infinities fail as well as NaNs. The count is for longer arrays, such as the four floats of the
// view blend.
bool Finite(const float *v, int n = 3) {
    for (int i = 0; i < n; i++)
        if (!std::isfinite(v[i]))
            return false;
    return true;
}

// Fixture for one map. SetUp starts the server and installs the send hook, the test loads the map
// and calls StartClients, and from then on all game time passes through Run, which repeats Step.
// Every step therefore also looks for NaNs and adds to the walked distances, including the steps
// spent on the pad and teleporter checks.
class WorldMap : public ::testing::TestWithParam<const char *> {
protected:
    std::unique_ptr<TestClient[]> clients{new TestClient[kClients]};
    NetAdr server_adr = Loopback(27910);
    // Server datagrams waiting for each client, delivered between frames.
    std::vector<std::vector<std::vector<byte>>> inbox = std::vector<std::vector<std::vector<byte>>>(kClients);
    // Describes the first bad value found and is never overwritten; empty means none so far.
    std::string first_nan;
    int frames_checked = 0;

    static NetAdr ClientAdr(int i) { return Loopback(28000 + i); }

    void SetUp() override {
        ASSERT_TRUE(fs::exists(kMapPack)) << kMapPack << " is missing: install openarena-081-maps";
        const std::string &root = testutil::EnterTempGameDir();
        const fs::path link = fs::path(root) / "basecrv" / "pak1-maps.pk3";
        std::error_code ec;
        // A link left over from an earlier test would make create_symlink throw. The error code
        // overload keeps an absent link from being a failure.
        fs::remove(link, ec);
        fs::create_symlink(kMapPack, link);
        // Players that die come back by themselves (dmflags 0x400).
        svh::StartServer({"+set", "fs_cdpath", CORVAN_BINARY_DIR, "+set", "sv_maxclients", "8", "+set", "dmflags",
                          "1040"},
                         false);
        svh::InstallModule(RULEMOD_SO);
        // Carries traffic both ways. Client datagrams go straight into the server's queue, while
        // server datagrams are only stored in the inbox of the client they are addressed to, so
        // client code does not run in the middle of a server frame. Datagrams to any other address
        // are dropped.
        fake::net_send_hook = [this](int sock, const NetAdr &to, const unsigned char *data, int length) {
            if (sock == NS_CLIENT) {
                // The call names only the socket and the destination, so the sender's address is
                // worked out from the client that is running now. With no current client the
                // packet is dropped.
                if (tc_current)
                    fake::QueuePacket(NS_SERVER, ClientAdr(tc_current->index), data, length);
                return;
            }
            for (int i = 0; i < kClients; i++) {
                const NetAdr adr = ClientAdr(i);
                // The bytes are copied, since they wait in the inbox after this call has returned.
                if (NET_CompareAdr(&to, &adr))
                    inbox[i].emplace_back(data, data + length);
            }
        };
    }

    // The hook captures this fixture, so it must not outlive it.
    void TearDown() override { fake::net_send_hook = nullptr; }

    // Clients 0 and 2 walk, 1 and 3 circle, and 4 stands idle.
    void StartClients() {
        for (int i = 0; i < kClients; i++) {
            const char *script = i == kWalkers ? "idle" : (i % 2 ? "circle" : "walk");
            TC_Init(&clients[i], i, &server_adr, TC_FindScript(script), 1000 + i);
        }
    }

    // Nothing that reaches the wire holds a NaN: entity states and the
    // players' view state.
    void CheckFinite() {
        frames_checked++;
        // After the first hit the scan is skipped, but frames are still counted above, so the
        // frame total stays right on a failing map.
        if (!first_nan.empty())
            return;
        for (int i = 0; i < sv.num_edicts; i++) {
            const SharedEdict *e = EDICT_NUM(i);
            if (!e->inuse)
                continue;
            if (!Finite(e->s.origin) || !Finite(e->s.angles) || !Finite(e->s.origin2)) {
                first_nan = "entity " + std::to_string(i) + " at " + std::to_string(sv.time) + " ms";
                return;
            }
            // Only edicts with a client have a player state to look at.
            if (e->client) {
                const PlayerState &ps = e->client->ps;
                if (!Finite(ps.view_angles) || !Finite(ps.view_offset) || !Finite(ps.kick_angles) ||
                    !Finite(ps.blend, 4) || !std::isfinite(ps.fov)) {
                    first_nan = "player " + std::to_string(i) + " at " + std::to_string(sv.time) + " ms";
                    return;
                }
            }
        }
    }

    // How far each client's player went, step by step.
    float walked[kClients] = {};
    // A zero vector means no position has been seen yet.
    vec3_t last_spot[kClients] = {};

    void TrackWalkers() {
        for (int i = 0; i < kClients; i++) {
            const int n = clients[i].playernum;
            // The player number is negative until the client knows its slot. Player n lives in
            // edict n + 1, because edict 0 is the world.
            if (n < 0 || n + 1 >= sv.num_edicts)
                continue;
            const SharedEdict *p = EDICT_NUM(n + 1);
            // Without this test the first sample would add the whole distance from the map's
            // origin to the spawn point.
            if (!VectorCompare(last_spot[i], vec3_origin))
                walked[i] += Distance(p->s.origin, last_spot[i]);
            VectorCopy(p->s.origin, last_spot[i]);
        }
    }

    // One step of the clock: the server's frame, then the clients'.
    void Step() {
        // The server goes first, so its datagrams of this frame are in the inboxes when the
        // clients read them below. What the clients send in return is queued for the server's next
        // frame.
        svh::Frame(kStepMsec);
        CheckFinite();
        TrackWalkers();
        const int now = fake::msec_now;
        for (int i = 0; i < kClients; i++) {
            for (const auto &packet : inbox[i])
                TC_ReceivePacket(&clients[i], &server_adr, packet.data(), static_cast<int>(packet.size()), now);
            inbox[i].clear();
            TC_Frame(&clients[i], now);
        }
    }

    // Runs whole steps and asks done after each one, so at least one step passes for any positive
    // time. Running out of time is not reported: callers have to look at the values their lambda
    // left behind. 60000 ms make 3000 steps.
    void Run(int msec, const std::function<bool()> &done = nullptr) {
        for (int t = 0; t < msec; t += kStepMsec) {
            Step();
            if (done && done())
                return;
        }
    }

    // Null until the client has a player number. Settle, Place and the two checks use the result
    // without looking, so the test asserts it before calling them.
    SharedEdict *Standby() const {
        const TestClient &cl = clients[kWalkers];
        return cl.playernum >= 0 ? EDICT_NUM(cl.playernum + 1) : nullptr;
    }

    // The linked trigger of inline model *n, or null. An item's model index
    // may be the same number: the box tells them apart.
    static SharedEdict *TriggerOfModel(const std::string &model) {
        // An entity without a model key arrives here as an empty string. "*3" gives model 3.
        if (model.size() < 2 || model[0] != '*')
            return nullptr;
        const int n = std::atoi(model.c_str() + 1);
        // Model 0 is the world itself, never a trigger.
        if (n <= 0 || n >= CM_NumInlineModels())
            return nullptr;
        vec3_t mins, maxs;
        CM_InlineModelBounds(CM_InlineModel(n), mins, maxs);
        for (int i = 1; i < sv.num_edicts; i++) {
            SharedEdict *e = EDICT_NUM(i);
            if (e->inuse && e->solid == SOLID_TRIGGER && e->s.model_index == n && VectorCompare(e->mins, mins) &&
                VectorCompare(e->maxs, maxs))
                return e;
        }
        return nullptr;
    }

    // Uses the box in world coordinates, since a brush entity's own origin may well be zero
    // wherever the brush lies.
    static void Centre(const SharedEdict *e, vec3_t c) {
        for (int k = 0; k < 3; k++)
            c[k] = (e->absmin[k] + e->absmax[k]) * 0.5f;
    }

    // Where a player stands on the floor inside the trigger, found by
    // dropping the player's box from above the middle of the trigger.
    bool StandingSpot(const SharedEdict *trigger, vec3_t spot) {
        // The player's box reaches 24 units below its origin and 32 above, which is where the same
        // numbers further down come from.
        static const vec3_t mins = {-16, -16, -24};
        static const vec3_t maxs = {16, 16, 32};
        vec3_t top, bottom;
        Centre(trigger, top);
        VectorCopy(top, bottom);
        // Starts with the feet level with the trigger's top and ends well below its bottom. For a
        // trigger from z 0 to 8 the origin drops from 32 to -64, so the feet go from 8 to -88.
        top[2] = trigger->absmax[2] + 24.0f;
        bottom[2] = trigger->absmin[2] - 64.0f;
        TraceResult tr;
        // The standing client's own edict is passed over, and the mask leaves out the other
        // players, so only the map's solids can stop the box.
        SV_Trace(&tr, top, mins, maxs, bottom, Standby(), MASK_PLAYERSOLID_WORLD);
        // Either the box started inside something solid, or it met no floor on the whole way down.
        if (tr.startsolid || tr.fraction == 1.0f)
            return false;
        VectorCopy(tr.endpos, spot);
        // The floor may lie outside the trigger, so the resting box must still overlap it in
        // height. With the floor at 0 and a trigger from 0 to 8, the feet at about 0 are under 8
        // and the head at about 56 is over 0.
        return spot[2] - 24.0f < trigger->absmax[2] && spot[2] + 32.0f > trigger->absmin[2];
    }

    // Waits until the standing client's player is alive and at rest (a pad
    // or a teleporter may have sent it flying, or to its death), for at
    // most 15 s.
    void Settle() {
        // Ten resting steps in a row, 200 ms, are asked for, because velocity can be zero for a
        // moment in mid-movement. Any moving step starts the count again.
        int still = 0;
        Run(15000, [&] {
            const MoveState &m = Standby()->client->ps.move;
            const bool resting = m.type == 0 && m.velocity[0] == 0 && m.velocity[1] == 0 && m.velocity[2] == 0;
            still = resting ? still + 1 : 0;
            return still >= 10;
        });
    }

    // Puts the standing client's player there for its next move.
    void Place(const vec3_t spot) { VectorCopy(spot, Standby()->s.origin); }

    // More than one entity may carry the same targetname. The pointers lead into ents, which must
    // stay unchanged while they are used.
    static std::vector<const MapEntity *> Named(const std::vector<MapEntity> &ents, const std::string &name) {
        std::vector<const MapEntity *> out;
        for (const MapEntity &e : ents) {
            const auto it = e.find("targetname");
            if (it != e.end() && it->second == name)
                out.push_back(&e);
        }
        return out;
    }

    // Tries the first pad that has a live trigger, a reachable target and a floor to stand on,
    // then returns. Pads lacking any of these are passed over, and a map without a usable pad
    // checks nothing.
    void CheckJumpPad(const std::vector<MapEntity> &ents) {
        for (const MapEntity &e : ents) {
            if (e.count("classname") == 0 || e.at("classname") != "trigger_push" || !e.count("target"))
                continue;
            SharedEdict *pad = TriggerOfModel(e.count("model") ? e.at("model") : "");
            const std::vector<const MapEntity *> targets = Named(ents, e.at("target"));
            if (!pad || targets.empty())
                continue;
            vec3_t centre;
            Centre(pad, centre);
            const float gravity = Cvar_VariableValue("sv_gravity");
            // One entry for each usable target, since several can share the name; the measured
            // launch has to match just one of them.
            std::vector<std::pair<float, float>> arcs;   // vertical, horizontal launch speed
            for (const MapEntity *t : targets) {
                vec3_t to;
                ReadVector(t->count("origin") ? t->at("origin") : "", to);
                // Time to rise from the pad's centre to the target's height and arrive there with
                // no upward speed left. With gravity 800 and a target 100 higher and 200 away, it
                // is sqrt(100 / 400) = 0.5 s, which gives 400 up and 400 across.
                const float time = std::sqrt((to[2] - centre[2]) / (0.5f * gravity));
                // A target below the pad gives a NaN, one at the same height gives zero, and zero
                // gravity gives infinity. None of them yields an arc to compare with.
                if (time > 0.0f && std::isfinite(time))
                    arcs.emplace_back(time * gravity,
                                      std::sqrt((to[0] - centre[0]) * (to[0] - centre[0]) +
                                                (to[1] - centre[1]) * (to[1] - centre[1])) /
                                          time);
            }
            if (arcs.empty())
                continue;
            vec3_t spot;
            if (!StandingSpot(pad, spot))
                continue;
            Place(spot);
            float vz = 0.0f, vxy = 0.0f;
            Run(2000, [&] {
                const MoveState &m = Standby()->client->ps.move;
                // The move state holds velocity in sixteenths of a unit per second: 6400 stands
                // for 400.
                vz = static_cast<float>(m.velocity[2]) / 16.0f;
                vxy = std::sqrt(static_cast<float>(m.velocity[0]) * static_cast<float>(m.velocity[0]) +
                                static_cast<float>(m.velocity[1]) * static_cast<float>(m.velocity[1])) /
                      16.0f;
                // Stops at the first step that shows the launch, before gravity has slowed the
                // player much. If no launch comes, the speeds of the last step are compared.
                return vz > 100.0f;
            });
            bool matched = false;
            // Each speed may be off by a tenth plus 40 units, so a wanted 400 accepts anything
            // between 320 and 480. A single 20 ms step under gravity 800 already takes 16 off the
            // upward speed.
            for (const auto &[up, across] : arcs)
                matched = matched || (std::fabs(vz - up) < 0.1f * up + 40.0f && std::fabs(vxy - across) < 0.1f * across + 40.0f);
            EXPECT_TRUE(matched) << GetParam() << ": pad " << e.at("model") << " launched at " << vz << " up and "
                                 << vxy << " across, wanted " << arcs[0].first << " and " << arcs[0].second;
            pads_checked++;
            return;
        }
    }

    // Like the pad check, tests the first usable trigger and returns. If several entities carry
    // the target's name, the first in the entity list is taken as the destination.
    void CheckTeleporter(const std::vector<MapEntity> &ents) {
        for (const MapEntity &e : ents) {
            if (e.count("classname") == 0 || e.at("classname") != "trigger_teleport" || !e.count("target"))
                continue;
            // Triggers with the lowest spawnflags bit set are passed over: 1 and 3 are skipped, 2
            // is not.
            if (e.count("spawnflags") && (std::atoi(e.at("spawnflags").c_str()) & 1))
                continue;
            SharedEdict *trigger = TriggerOfModel(e.count("model") ? e.at("model") : "");
            const std::vector<const MapEntity *> dests = Named(ents, e.at("target"));
            if (!trigger || dests.empty())
                continue;
            vec3_t dest;
            ReadVector(dests[0]->count("origin") ? dests[0]->at("origin") : "", dest);
            // For this class the player is expected 16 units above the entity's origin; for any
            // other class the origin is taken as it stands.
            if (dests[0]->count("classname") && dests[0]->at("classname") == "info_teleport_destination")
                dest[2] += 16.0f;
            vec3_t spot;
            // A teleporter need not have a floor in it, so the middle of the trigger serves
            // instead, where the pad check would give up.
            if (!StandingSpot(trigger, spot))
                Centre(trigger, spot);
            Place(spot);
            float distance = 1e9f;
            Run(2000, [&] {
                // Measured after every step, and the run ends on the first one within 64 units, so
                // later movement away from the destination does not matter.
                distance = Distance(Standby()->s.origin, dest);
                return distance < 64.0f;
            });
            EXPECT_LT(distance, 64.0f) << GetParam() << ": teleporter " << e.at("model") << " left the player at "
                                       << VectorToString(Standby()->s.origin) << ", destination "
                                       << VectorToString(dest);
            teleports_checked++;
            return;
        }
    }

    // Both counts reach 1 at most and are only printed, so a map with neither feature still
    // passes.
    int pads_checked = 0;
    int teleports_checked = 0;
};

// Two phases on one loaded map: first the minute with everyone connected, then the teleporter and
// pad checks with the standing client while the walkers keep going.
TEST_P(WorldMap, RunsAMinuteWithItsMoversAndWalkingClients) {
    const std::string name = GetParam();
    ASSERT_TRUE(svh::Catching([&] { svh::Exec("map " + name); })) << svh::Output();
    ASSERT_EQ(sv.state, SS_GAME) << svh::Output();
    const std::vector<MapEntity> ents = ParseEntities(CM_EntityString());
    ASSERT_FALSE(ents.empty());

    StartClients();
    bool ok = svh::Catching([&] { Run(kRunMsec); });
    std::string out = svh::TakeOutput();
    ASSERT_TRUE(ok) << out;
    // The output is searched as well, so an error that was printed without ending the run still
    // fails the test.
    EXPECT_EQ(out.find("Game Error"), std::string::npos) << out;
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
    EXPECT_EQ(sv.state, SS_GAME);
    EXPECT_TRUE(first_nan.empty()) << "a NaN reached the wire: " << first_nan;
    EXPECT_GE(frames_checked, kRunMsec / kStepMsec);

    char line[512];
    for (int i = 0; i < kClients; i++) {
        TC_ClientLine(&clients[i], line, sizeof line);
        EXPECT_EQ(clients[i].state, TC_SPAWNED) << line;
        // The minute has 3000 steps, so this leaves ample room for connecting and for frames that
        // bring a client nothing.
        EXPECT_GT(clients[i].count.frames, 400) << line;
        EXPECT_EQ(clients[i].count.bad, 0) << line;
    }
    // Players that spawned on one spot stay stuck in each other until a
    // telefrag can clear it: on a map with spots enough, someone walks.
    int spots = 0;
    for (const MapEntity &e : ents)
        spots += e.count("classname") && e.at("classname") == "info_player_deathmatch";
    // The range ends before the standing client, so only the four walkers can satisfy this.
    EXPECT_TRUE(spots < kClients || *std::max_element(walked, walked + kWalkers) > 200.0f) << "nobody walked";
    ASSERT_NE(Standby(), nullptr);

    // Each check moves the player by hand, so Settle comes before both: the teleporter may leave
    // it moving or dead, and the pad check needs it alive and at rest.
    ok = svh::Catching([&] {
        Settle();
        CheckTeleporter(ents);
        Settle();
        CheckJumpPad(ents);
    });
    out = svh::TakeOutput();
    EXPECT_TRUE(ok) << out;
    EXPECT_EQ(out.find("Game Error"), std::string::npos) << out;
    // Looked at again because the steps of the second phase were scanned too.
    EXPECT_TRUE(first_nan.empty()) << "a NaN reached the wire: " << first_nan;
    std::printf("map %s: %d frames, walked %.0f %.0f %.0f %.0f, jump pad checked %d, teleporter checked %d\n",
                name.c_str(), frames_checked, walked[0], walked[1], walked[2], walked[3], pads_checked,
                teleports_checked);
    // Done here, while the send hook is still in place, because TearDown removes it.
    for (int i = 0; i < kClients; i++)
        TC_Disconnect(&clients[i]);
}

// Makes one test per map, named after it. GoogleTest accepts only letters, digits and underscores
// in such names, so a map name with other characters would need converting here.
INSTANTIATE_TEST_SUITE_P(OpenArena, WorldMap, ::testing::ValuesIn(kOpenArenaMaps),
                         [](const ::testing::TestParamInfo<const char *> &p) { return std::string(p.param); });

}  // namespace
