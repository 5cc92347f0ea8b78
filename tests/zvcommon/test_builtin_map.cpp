// The built-in map crvdm1 as the build generates it, found the way the
// dedicated server finds it (fs_cdpath naming the build folder): its
// entities are ones the game spawns, spots and items stand clear, the door
// is an area portal, the steps, the ramp and the ridge are walkable, nothing
// a player can reach lies outside a cluster and an area, and the rooms see
// each other only through the corridor.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "game/zv_shared.h"
#include "tests/support/bsp_writer.h"
#include "tests/support/fakes.h"
#include "tests/support/test_util.h"
#include "zvcommon/cmodel.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/files.h"

namespace {

using V3 = std::array<float, 3>;

constexpr const char *kMapName = "maps/crvdm1.bsp";
constexpr V3 kZero = {0, 0, 0};
constexpr V3 kPlayerMins = {-16, -16, -24};
constexpr V3 kPlayerMaxs = {16, 16, 32};
// The box an item drops to the floor with, and how far it may drop.
constexpr V3 kItemMins = {-15, -15, -15};
constexpr V3 kItemMaxs = {15, 15, 64};
constexpr float kItemDrop = 128;
constexpr float kStepHeight = 18;
constexpr float kWalkableNormal = 0.7f;
constexpr float kSpawnRaise = 9;   // the game lifts a player this far above its spot

// Points in the layout's spaces, for the cluster and area checks.
constexpr V3 kInRoomA = {-512, 0, 128};
constexpr V3 kInCorridor = {-128, 0, 100};
constexpr V3 kInCorner = {64, 0, 100};
constexpr V3 kPastDoor = {64, 300, 100};
constexpr V3 kInRoomB = {64, 640, 128};
// The middle of the ridge on room B's floor, and a spot of flat floor beside it.
constexpr float kRidgeX = -96, kRidgeY = 576, kRidgeTop = 16;
constexpr float kBesideRidgeX = 160;
// A point above the ramp, halfway down its 48-in-160 slope.
constexpr float kRampX = 64, kRampY = 304, kRampZ = 24;

std::string MapPath() { return CORVAN_BUILTIN_MAP; }
// The folder whose basecrv/ holds the map: what fs_cdpath names.
std::string CdPath() { return std::filesystem::path(MapPath()).parent_path().parent_path().parent_path().string(); }

// ---- entities -----------------------------------------------------------------

struct Entity {
    std::vector<std::pair<std::string, std::string>> keys;
    const std::string *Find(const std::string &key) const {
        for (const auto &[k, v] : keys)
            if (k == key)
                return &v;
        return nullptr;
    }
    std::string Get(const std::string &key) const {
        const std::string *v = Find(key);
        return v ? *v : "";
    }
};

// Blocks of quoted pairs, cut by the engine's own tokenizer; an empty list
// when the text is malformed.
std::vector<Entity> ParseEntities(const char *text) {
    std::vector<Entity> out;
    const char *p = text;
    for (;;) {
        std::string token = COM_Parse(&p, true);
        if (!p)
            return out;
        if (token != "{")
            return {};
        Entity e;
        for (;;) {
            const std::string key = COM_Parse(&p, true);
            if (!p)
                return {};
            if (key == "}")
                break;
            const std::string value = COM_Parse(&p, true);
            if (!p || value == "}")
                return {};
            e.keys.emplace_back(key, value);
        }
        out.push_back(std::move(e));
    }
}

bool ParseVector(const std::string &text, V3 *out) {
    const char *p = text.data();
    const char *end = text.data() + text.size();
    for (int i = 0; i < 3; i++) {
        while (p < end && *p == ' ')
            p++;
        const auto r = std::from_chars(p, end, (*out)[i]);
        if (r.ec != std::errc())
            return false;
        p = r.ptr;
    }
    return p == end;
}

// The spawn-table and item-table classnames the map may use.
const std::set<std::string> kPlayerSpots = {"info_player_start", "info_player_deathmatch"};
const std::set<std::string> kItems = {
    "item_armor_ga",       "item_armor_ya",        "item_armor_ra",        "item_armor_shard",
    "weapon_shockwave",    "weapon_riotgun",       "weapon_grenadelauncher", "weapon_rocketlauncher",
    "weapon_plasmagun",    "weapon_electrobolt",   "weapon_lasergun",      "ammo_gunblade",
    "ammo_shockwave",      "ammo_riotgun",         "ammo_grenadelauncher", "ammo_rocketlauncher",
    "ammo_plasmagun",      "ammo_electrobolt",     "ammo_lasergun",        "item_health_small",
    "item_health_medium",  "item_health_large",    "item_health_mega",
};
const std::set<std::string> kOthers = {"worldspawn", "func_door", "light"};

// ---- queries ----------------------------------------------------------------------

V3 Add(V3 a, V3 b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }

TraceResult Trace(V3 start, V3 end, V3 mins = kZero, V3 maxs = kZero, const CModel *model = nullptr) {
    TraceResult tr;
    CM_BoxTrace(&tr, start.data(), end.data(), mins.data(), maxs.data(), model, CONTENTS_SOLID);
    return tr;
}

int ClusterAt(V3 p) { return CM_LeafCluster(CM_PointLeafnum(p.data())); }
int AreaAt(V3 p) { return CM_LeafArea(CM_PointLeafnum(p.data())); }

bool Visible(int from, int to) { return (CM_ClusterPVS(from)[to >> 3] >> (to & 7)) & 1; }

class BuiltinMapTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::is_regular_file(MapPath())) << MapPath();
        // The server's own way to it: an empty ./basecrv, the build's below it.
        testutil::StartEngine({"+set", "fs_cdpath", CdPath()});
        Cvar_ForceSet("cm_noCurves", "0");
        Cvar_ForceSet("cm_noAreas", "0");
        ASSERT_NO_THROW(world = CMod_LoadBrushModel(kMapName, false, &checksum)) << fake::ConsoleText();
        ASSERT_NE(world, nullptr);
        entities = ParseEntities(CM_EntityString());
        ASSERT_FALSE(entities.empty()) << CM_EntityString();
    }

    std::vector<V3> Origins(const std::set<std::string> &classes) const {
        std::vector<V3> out;
        for (const Entity &e : entities) {
            if (!classes.count(e.Get("classname")))
                continue;
            V3 o{};
            EXPECT_TRUE(ParseVector(e.Get("origin"), &o)) << e.Get("classname") << " at \"" << e.Get("origin") << '"';
            out.push_back(o);
        }
        return out;
    }

    CModel *world = nullptr;
    unsigned checksum = 0;
    std::vector<Entity> entities;
};

// ---- loading and entities -------------------------------------------------------

TEST_F(BuiltinMapTest, LoadsThroughTheBuildFolderWithItsModelsClustersAndAreas) {
    EXPECT_NE(checksum, 0u);
    EXPECT_EQ(CM_NumInlineModels(), 2);   // the world and the door
    EXPECT_EQ(CM_NumPatches(), 1);
    EXPECT_EQ(CM_NumClusters(), 5);
    EXPECT_EQ(CM_NumAreas(), 3);          // none, and the two sides of the door
    EXPECT_GT(CM_NumNodes(), 4);
    EXPECT_GT(CM_NumLeafs(), 5);
    for (const V3 &p : {kInRoomA, kInCorridor, kInCorner, kPastDoor, kInRoomB})
        EXPECT_EQ(CM_PointContents(p.data(), nullptr), 0);
}

TEST_F(BuiltinMapTest, TheUsersBasecrvComesBeforeTheBuilds) {
    // The engine runs in a temp folder with an empty basecrv of its own;
    // a map put there wins over the build's.
    const std::string own = "basecrv/" + std::string(kMapName);
    testutil::WriteFile(own, "mine");
    void *buf = nullptr;
    const int len = FS_LoadFile(kMapName, &buf);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(std::string(static_cast<const char *>(buf), static_cast<std::size_t>(len)), "mine");
    FS_FreeFile(buf);
    std::filesystem::remove(own);
    buf = nullptr;
    EXPECT_EQ(FS_LoadFile(kMapName, &buf), static_cast<int>(std::filesystem::file_size(MapPath())));
    FS_FreeFile(buf);
}

TEST_F(BuiltinMapTest, EntitiesAreOnesTheGameSpawns) {
    const Entity &worldspawn = entities[0];
    EXPECT_EQ(worldspawn.Get("classname"), "worldspawn");
    EXPECT_FALSE(worldspawn.Get("message").empty());
    EXPECT_EQ(worldspawn.Find("music"), nullptr);

    int starts = 0, deathmatch = 0, items = 0, lights = 0, doors = 0;
    for (std::size_t i = 1; i < entities.size(); i++) {
        const Entity &e = entities[i];
        const std::string cls = e.Get("classname");
        EXPECT_TRUE(kPlayerSpots.count(cls) || kItems.count(cls) || kOthers.count(cls)) << cls;
        EXPECT_NE(cls, "worldspawn") << "entity " << i;
        if (cls != "func_door") {
            V3 o{};
            EXPECT_TRUE(ParseVector(e.Get("origin"), &o)) << cls << " " << i;
        }
        if (kPlayerSpots.count(cls)) {
            EXPECT_NE(e.Find("angle"), nullptr) << cls << " " << i;
        }
        starts += cls == "info_player_start";
        deathmatch += cls == "info_player_deathmatch";
        items += kItems.count(cls) != 0;
        lights += cls == "light";
        if (cls == "func_door") {
            doors++;
            EXPECT_EQ(e.Get("model"), "*1");
        }
    }
    EXPECT_EQ(starts, 1);
    EXPECT_GE(deathmatch, 4);
    EXPECT_GE(items, 5);
    EXPECT_GE(lights, 3);
    EXPECT_EQ(doors, 1);
}

// ---- standing, dropping ---------------------------------------------------------

TEST_F(BuiltinMapTest, SpawnSpotsStandClearInAClusterAndAnAreaAboveAFloor) {
    const std::vector<V3> spots = Origins(kPlayerSpots);
    ASSERT_GE(spots.size(), 5u);
    for (const V3 &spot : spots) {
        SCOPED_TRACE(testing::Message() << "spot " << spot[0] << " " << spot[1] << " " << spot[2]);
        EXPECT_EQ(CM_PointContents(spot.data(), nullptr), 0);
        EXPECT_GE(ClusterAt(spot), 0);
        EXPECT_GE(AreaAt(spot), 1);
        for (const float raise : {0.0f, kSpawnRaise}) {
            const V3 at = Add(spot, {0, 0, raise});
            const TraceResult in = Trace(at, at, kPlayerMins, kPlayerMaxs);
            EXPECT_FALSE(in.startsolid) << "raised " << raise;
        }
        const TraceResult drop = Trace(spot, Add(spot, {0, 0, -256}), kPlayerMins, kPlayerMaxs);
        EXPECT_FALSE(drop.startsolid);
        ASSERT_LT(drop.fraction, 1.0f);
        EXPECT_GE(drop.plane.normal[2], kWalkableNormal);
        EXPECT_LE(spot[2] - drop.endpos[2], kStepHeight);   // spots stand just above their floor
    }
}

TEST_F(BuiltinMapTest, ItemsDropToAFloorWithoutStartingInSolid) {
    // The game frees an item whose drop box starts in solid or finds no floor.
    const std::vector<V3> items = Origins(kItems);
    ASSERT_GE(items.size(), 5u);
    for (const V3 &item : items) {
        SCOPED_TRACE(testing::Message() << "item " << item[0] << " " << item[1] << " " << item[2]);
        EXPECT_GE(ClusterAt(item), 0);
        EXPECT_GE(AreaAt(item), 1);
        const TraceResult drop = Trace(item, Add(item, {0, 0, -kItemDrop}), kItemMins, kItemMaxs);
        EXPECT_FALSE(drop.startsolid);
        EXPECT_LT(drop.fraction, 1.0f);
        EXPECT_GE(drop.plane.normal[2], kWalkableNormal);
    }
}

// ---- the door ---------------------------------------------------------------------

TEST_F(BuiltinMapTest, DoorTouchesTwoAreasAndItsPortalJoinsThem) {
    const CModel *door = CM_InlineModel(1);
    V3 mins, maxs;
    CM_InlineModelBounds(door, mins.data(), maxs.data());
    // The server links an entity with its bounds widened by one more unit.
    for (int j = 0; j < 3; j++) {
        mins[j] -= 1;
        maxs[j] += 1;
    }
    int leafs[128];
    const int n = CM_BoxLeafnums(mins.data(), maxs.data(), leafs, 128, nullptr);
    ASSERT_LT(n, 128);
    std::set<int> areas;
    for (int i = 0; i < n; i++)
        if (CM_LeafArea(leafs[i]))
            areas.insert(CM_LeafArea(leafs[i]));
    ASSERT_EQ(areas.size(), 2u);
    const int a = *areas.begin(), b = *areas.rbegin();
    EXPECT_EQ(AreaAt(kInCorner), a);
    EXPECT_EQ(AreaAt(kPastDoor), b);
    for (const V3 &p : {kInRoomA, kInCorridor})
        EXPECT_EQ(AreaAt(p), a);
    EXPECT_EQ(AreaAt(kInRoomB), b);

    // The door shuts the corridor, where the world alone leaves it open.
    const V3 before = {64, 120, 100}, after = {64, 260, 100};
    EXPECT_EQ(Trace(before, after, kPlayerMins, kPlayerMaxs).fraction, 1.0f);
    EXPECT_LT(Trace(before, after, kPlayerMins, kPlayerMaxs, door).fraction, 1.0f);

    constexpr int kPortal = 17;   // the game passes the door's entity number
    EXPECT_FALSE(CM_AreasConnected(a, b));
    CM_SetAreaPortalState(kPortal, a, b, true);
    EXPECT_TRUE(CM_AreasConnected(a, b));
    CM_SetAreaPortalState(kPortal, a, b, false);
    EXPECT_FALSE(CM_AreasConnected(a, b));
}

// ---- surfaces ---------------------------------------------------------------------

TEST_F(BuiltinMapTest, RidgeStopsADropAboveTheFlatFloor) {
    const TraceResult flat = Trace({kBesideRidgeX, kRidgeY, 100}, {kBesideRidgeX, kRidgeY, -10});
    ASSERT_LT(flat.fraction, 1.0f);
    EXPECT_NEAR(flat.endpos[2], 0.0f, 0.1f);

    const TraceResult ridge = Trace({kRidgeX, kRidgeY, 100}, {kRidgeX, kRidgeY, -10});
    ASSERT_LT(ridge.fraction, 1.0f);
    EXPECT_GT(ridge.endpos[2], kRidgeTop - 2);
    EXPECT_LT(ridge.endpos[2], kRidgeTop + 1);
    const TraceResult box = Trace({kRidgeX, kRidgeY, 100}, {kRidgeX, kRidgeY, -10}, kPlayerMins, kPlayerMaxs);
    ASSERT_LT(box.fraction, 1.0f);
    EXPECT_GT(box.endpos[2] + kPlayerMins[2], kRidgeTop - 4);

    // Without curves the drop goes through to the floor.
    Cvar_ForceSet("cm_noCurves", "1");
    EXPECT_NEAR(Trace({kRidgeX, kRidgeY, 100}, {kRidgeX, kRidgeY, -10}).endpos[2], 0.0f, 0.1f);
}

TEST_F(BuiltinMapTest, RampIsAWalkableSlopeOnANonAxialPlane) {
    const TraceResult tr = Trace({kRampX, kRampY, 100}, {kRampX, kRampY, -10});
    ASSERT_LT(tr.fraction, 1.0f);
    EXPECT_NEAR(tr.endpos[2], kRampZ, 0.1f);
    EXPECT_EQ(tr.plane.type, 3);
    EXPECT_EQ(tr.plane.normal[0], 0.0f);
    EXPECT_GT(tr.plane.normal[1], 0.0f);
    EXPECT_GE(tr.plane.normal[2], kWalkableNormal);
    EXPECT_LT(tr.plane.normal[2], 1.0f);
}

// ---- walking ----------------------------------------------------------------------

// A player box walked along waypoints in short moves: a blocked move is tried
// again stepped up by at most kStepHeight, and after every move the box
// settles onto the floor below. Traces go against the world and, when given,
// the door raised by `door_lift`.
struct Walk {
    const CModel *door = nullptr;
    float door_lift = 0;
    V3 pos{};
    float highest_step = 0;
    bool stood_on_slope = false;
    std::string fault;

    TraceResult Move(V3 from, V3 to) const {
        TraceResult tr = Trace(from, to, kPlayerMins, kPlayerMaxs);
        if (door) {
            TraceResult d;
            const V3 lift = {0, 0, door_lift};
            CM_TransformedBoxTrace(&d, from.data(), to.data(), kPlayerMins.data(), kPlayerMaxs.data(), door,
                                   CONTENTS_SOLID, lift.data(), kZero.data());
            if (d.startsolid || d.fraction < tr.fraction)
                tr = d;
        }
        return tr;
    }

    bool Settle() {
        const TraceResult down = Move(pos, Add(pos, {0, 0, -64}));
        if (down.startsolid || down.fraction == 1.0f || down.plane.normal[2] < kWalkableNormal) {
            fault = "no floor below";
            return false;
        }
        if (down.plane.type == 3)
            stood_on_slope = true;
        pos = {down.endpos[0], down.endpos[1], down.endpos[2]};
        return true;
    }

    bool To(float x, float y) {
        for (int moves = 0; moves < 1000; moves++) {
            const float dx = x - pos[0], dy = y - pos[1];
            const float dist = std::sqrt(dx * dx + dy * dy);
            if (dist < 0.5f)
                return true;
            const float step = std::min(dist, 8.0f);
            const V3 delta = {dx / dist * step, dy / dist * step, 0};
            TraceResult tr = Move(pos, Add(pos, delta));
            if (tr.startsolid) {
                fault = "stuck in solid";
                return false;
            }
            if (tr.fraction < 1.0f) {
                const float start_z = pos[2];
                const TraceResult up = Move(pos, Add(pos, {0, 0, kStepHeight}));
                const V3 raised = {up.endpos[0], up.endpos[1], up.endpos[2]};
                tr = Move(raised, Add(raised, delta));
                if (tr.fraction < 1.0f) {
                    fault = "blocked";
                    return false;
                }
                pos = {tr.endpos[0], tr.endpos[1], tr.endpos[2]};
                if (!Settle())
                    return false;
                if (pos[2] - start_z > kStepHeight + 0.01f) {
                    fault = "stepped too high";
                    return false;
                }
                highest_step = std::max(highest_step, pos[2] - start_z);
                continue;
            }
            pos = {tr.endpos[0], tr.endpos[1], tr.endpos[2]};
            if (!Settle())
                return false;
        }
        fault = "too many moves";
        return false;
    }
};

// Room A by the start spot, up the steps, along and round the corridor,
// through the doorway, down the ramp, over the ridge, into room B.
constexpr std::array<std::array<float, 2>, 6> kPath = {{
    {-560, 0}, {64, 0}, {64, 300}, {64, 424}, {-96, 424}, {-96, 800},
}};

TEST_F(BuiltinMapTest, PlayerWalksFromRoomAToRoomBAndBack) {
    const std::vector<V3> starts = Origins({"info_player_start"});
    ASSERT_EQ(starts.size(), 1u);
    Walk w;
    w.pos = starts[0];
    ASSERT_TRUE(w.Settle()) << w.fault;
    const int area_a = AreaAt(w.pos);
    for (const auto &p : kPath)
        ASSERT_TRUE(w.To(p[0], p[1])) << w.fault << " at " << w.pos[0] << " " << w.pos[1] << " " << w.pos[2];
    EXPECT_EQ(ClusterAt(w.pos), ClusterAt(kInRoomB));
    EXPECT_NE(AreaAt(w.pos), area_a);
    EXPECT_GT(w.highest_step, 8.0f);   // the steps were climbed, not walked round
    EXPECT_TRUE(w.stood_on_slope);

    for (int i = static_cast<int>(kPath.size()) - 2; i >= 0; i--)
        ASSERT_TRUE(w.To(kPath[i][0], kPath[i][1])) << w.fault << " at " << w.pos[0] << " " << w.pos[1];
    ASSERT_TRUE(w.To(starts[0][0], starts[0][1])) << w.fault;
    EXPECT_EQ(AreaAt(w.pos), area_a);
    EXPECT_LE(w.highest_step, kStepHeight);
}

TEST_F(BuiltinMapTest, ClosedDoorBarsTheWayAndTheOpenDoorClearsIt) {
    // A sliding door rises by its height less its 8-unit lip.
    V3 mins, maxs;
    CM_InlineModelBounds(CM_InlineModel(1), mins.data(), maxs.data());
    const float lift = maxs[2] - mins[2] - 8;

    for (const bool open : {false, true}) {
        SCOPED_TRACE(open ? "open" : "closed");
        Walk w;
        w.door = CM_InlineModel(1);
        w.door_lift = open ? lift : 0;
        w.pos = {64, 0, 100};
        ASSERT_TRUE(w.Settle()) << w.fault;
        EXPECT_EQ(w.To(64, 300), open) << w.fault;
        if (!open) {
            EXPECT_LT(w.pos[1], mins[1]);
        }
    }
}

// ---- no leaks ---------------------------------------------------------------------

TEST_F(BuiltinMapTest, EveryPointReachableFromTheSpotsHasAClusterAndAnArea) {
    // Flood a grid off the planes (all on multiples of 16) from every spot:
    // a point is reached when a point trace from a reached neighbour gets
    // there. Escaping the world's bounds would be a leak.
    constexpr float kCell = 32, kOffset = 8;
    V3 wmins, wmaxs;
    CM_InlineModelBounds(world, wmins.data(), wmaxs.data());
    auto snap = [&](float v) { return std::round((v - kOffset) / kCell) * kCell + kOffset; };

    std::set<std::array<int, 3>> seen;
    std::vector<V3> queue;
    auto key = [&](V3 p) {
        return std::array<int, 3>{static_cast<int>(std::lround((p[0] - kOffset) / kCell)),
                                  static_cast<int>(std::lround((p[1] - kOffset) / kCell)),
                                  static_cast<int>(std::lround((p[2] - kOffset) / kCell))};
    };
    for (const V3 &spot : Origins(kPlayerSpots)) {
        const V3 g = {snap(spot[0]), snap(spot[1]), snap(spot[2])};
        ASSERT_EQ(CM_PointContents(g.data(), nullptr), 0) << g[0] << " " << g[1] << " " << g[2];
        if (seen.insert(key(g)).second)
            queue.push_back(g);
    }
    constexpr std::size_t kMaxPoints = 100000;
    for (std::size_t i = 0; i < queue.size(); i++) {
        ASSERT_LT(queue.size(), kMaxPoints);
        const V3 p = queue[i];
        for (int j = 0; j < 3; j++)
            ASSERT_TRUE(p[j] > wmins[j] && p[j] < wmaxs[j]) << "leak at " << p[0] << " " << p[1] << " " << p[2];
        ASSERT_GE(ClusterAt(p), 0) << p[0] << " " << p[1] << " " << p[2];
        ASSERT_GE(AreaAt(p), 1) << p[0] << " " << p[1] << " " << p[2];
        for (int j = 0; j < 3; j++) {
            for (const float d : {-kCell, kCell}) {
                V3 q = p;
                q[j] += d;
                if (seen.count(key(q)))
                    continue;
                const TraceResult tr = Trace(p, q);
                if (tr.fraction < 1.0f || tr.startsolid)
                    continue;
                seen.insert(key(q));
                queue.push_back(q);
            }
        }
    }
    // Both rooms and the corridor were reached: the flood ran through the doorway.
    EXPECT_GT(queue.size(), 1000u);
    for (const V3 &p : {kInRoomA, kInCorridor, kInCorner, kPastDoor, kInRoomB}) {
        const V3 g = {snap(p[0]), snap(p[1]), snap(p[2])};
        EXPECT_TRUE(seen.count(key(g))) << p[0] << " " << p[1] << " " << p[2];
    }
}

// ---- visibility -------------------------------------------------------------------

TEST_F(BuiltinMapTest, RoomsSeeEachOtherOnlyThroughTheCorridor) {
    const int room_a = ClusterAt(kInRoomA), corridor = ClusterAt(kInCorridor), corner = ClusterAt(kInCorner);
    const int past_door = ClusterAt(kPastDoor), room_b = ClusterAt(kInRoomB);
    ASSERT_EQ(std::set<int>({room_a, corridor, corner, past_door, room_b}).size(), 5u);
    ASSERT_EQ(CM_ClusterRowSize(), 1);

    struct Case {
        int from, to;
        bool visible;
    };
    const Case cases[] = {
        {room_a, room_a, true},     {room_a, corridor, true},  {room_a, corner, true},
        {room_a, past_door, false}, {room_a, room_b, false},   {room_b, room_a, false},
        {room_b, corridor, true},   {room_b, corner, true},    {room_b, past_door, true},
        {corner, room_a, true},     {corner, room_b, true},    {corridor, room_b, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Visible(c.from, c.to), c.visible) << c.from << " -> " << c.to;
    // Rows agree both ways.
    for (int i = 0; i < CM_NumClusters(); i++)
        for (int j = 0; j < CM_NumClusters(); j++)
            EXPECT_EQ(Visible(i, j), Visible(j, i)) << i << " " << j;
}

// ---- the writer's space tree --------------------------------------------------

// Two rooms side by side inside one box of walls.
bspw::Map TwoRoomWorld() {
    bspw::Map m;
    const int sh = bspw::AddShader(m, "textures/wall", 0, bspw::kContentsSolid);
    bspw::AddBoxBrush(m, {-272, -144, -16}, {272, 144, 0}, sh);
    bspw::AddBoxBrush(m, {-272, -144, 128}, {272, 144, 144}, sh);
    bspw::CloseModel(m);
    return m;
}

TEST(SpaceTreeTest, RefusesSpacesThatOverlapHaveNoVolumeOrLeaveTheWorld) {
    struct Case {
        const char *what;
        std::vector<bspw::Space> spaces;
        bool ok;
    };
    const Case cases[] = {
        {"touching", {{{-256, -128, 0}, {0, 128, 128}, 0, 0}, {{0, -128, 0}, {256, 128, 128}, 1, 1}}, true},
        {"overlapping", {{{-256, -128, 0}, {16, 128, 128}, 0, 0}, {{0, -128, 0}, {256, 128, 128}, 1, 1}}, false},
        {"flat", {{{-256, -128, 0}, {-256, 128, 128}, 0, 0}}, false},
        {"outside", {{{-256, -128, 0}, {512, 128, 128}, 0, 0}}, false},
        {"none", {}, false},
    };
    for (const Case &c : cases) {
        bspw::Map m = TwoRoomWorld();
        EXPECT_EQ(bspw::BuildSpaceTree(m, c.spaces), c.ok) << c.what;
        EXPECT_EQ(m.nodes.empty(), !c.ok) << c.what;
        EXPECT_EQ(m.leafs.empty(), !c.ok) << c.what;
    }
}

TEST(SpaceTreeTest, EachLeafLiesInItsSpaceOrOutsideAll) {
    bspw::Map m = TwoRoomWorld();
    const std::vector<bspw::Space> spaces = {{{-256, -128, 0}, {-64, 128, 128}, 0, 0},
                                             {{-64, -32, 0}, {64, 32, 96}, 1, 0},
                                             {{64, -128, 0}, {256, 128, 128}, 2, 1}};
    ASSERT_TRUE(bspw::BuildSpaceTree(m, spaces));
    auto inside = [](const bspw::LeafRow &l, const bspw::Space &s) {
        return l.mins[0] >= s.mins.x && l.maxs[0] <= s.maxs.x && l.mins[1] >= s.mins.y && l.maxs[1] <= s.maxs.y &&
               l.mins[2] >= s.mins.z && l.maxs[2] <= s.maxs.z;
    };
    auto overlaps = [](const bspw::LeafRow &l, const bspw::Space &s) {
        return l.mins[0] < s.maxs.x && s.mins.x < l.maxs[0] && l.mins[1] < s.maxs.y && s.mins.y < l.maxs[1] &&
               l.mins[2] < s.maxs.z && s.mins.z < l.maxs[2];
    };
    std::set<int> clusters;
    for (const bspw::LeafRow &l : m.leafs) {
        if (l.cluster < 0) {
            EXPECT_EQ(l.area, -1);
            for (const bspw::Space &s : spaces)
                EXPECT_FALSE(overlaps(l, s)) << "solid leaf in cluster " << s.cluster;
            continue;
        }
        ASSERT_LT(l.cluster, 3);
        const bspw::Space &s = spaces[static_cast<std::size_t>(l.cluster)];
        EXPECT_TRUE(inside(l, s)) << "leaf of cluster " << l.cluster;
        EXPECT_EQ(l.area, s.area);
        // The floor lies under every space; the ceiling only over those up to it.
        const auto first = m.leafbrushes.begin() + l.first_leafbrush;
        const std::vector<std::int32_t> listed(first, first + l.num_leafbrushes);
        EXPECT_EQ(std::count(listed.begin(), listed.end(), 0), 1);
        EXPECT_EQ(std::count(listed.begin(), listed.end(), 1), l.maxs[2] == 128 ? 1 : 0);
        clusters.insert(l.cluster);
    }
    EXPECT_EQ(clusters.size(), 3u);
    // Every child is a real node or leaf, and every leaf is reached.
    std::set<int> reached;
    for (const bspw::NodeRow &n : m.nodes)
        for (const std::int32_t c : n.children) {
            if (c >= 0)
                ASSERT_LT(c, static_cast<int>(m.nodes.size()));
            else
                reached.insert(-1 - c);
        }
    EXPECT_EQ(reached.size(), m.leafs.size());
}

}  // namespace
