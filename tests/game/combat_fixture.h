// Combat on the recording engine stand-in: a deathmatch arena (a floor of
// 4096 x 4096 with its top at z = 0 and four starts; dmflags 0 unless a
// test sets them), players put into the world by the client code itself,
// items made as the map would make them, and time stepped by hand: a frame
// number, and the held weapon run with the buttons of that frame.
#pragma once

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "game/p_move.h"
#include "tests/game/world_fixture.h"

class Combat : public World {
protected:
    // Starts the module on the arena with the cvars and the map's blocks.
    void Arena(const Keys &cvars = {{"deathmatch", "1"}, {"dmflags", "0"}}, const std::vector<Keys> &blocks = {}) {
        // The match plays from the start: no warm-up and its loadout.
        fgi::SetCvar("dowarmup", "0");
        const vec3_t mins = {-2048, -2048, -64};
        const vec3_t maxs = {2048, 2048, 0};
        Engine().brushes.push_back(fgi::BoxBrush(mins, maxs));
        std::vector<Keys> all = {
            {{"classname", "info_player_deathmatch"}, {"origin", "-1600 -1600 24"}},
            {{"classname", "info_player_deathmatch"}, {"origin", "1600 -1600 24"}},
            {{"classname", "info_player_deathmatch"}, {"origin", "-1600 1600 24"}},
            {{"classname", "info_player_deathmatch"}, {"origin", "1600 1600 24"}},
            {{"classname", "info_player_start"}, {"origin", "0 -1800 24"}},
        };
        all.insert(all.end(), blocks.begin(), blocks.end());
        Begin(all, cvars);
    }

    // Player slot n through connect and begin, then placed standing at
    // (x, y) on the floor, looking along +x.
    Edict *Join(int slot, float x, float y, const std::string &skin = "male/grunt") {
        char userinfo[MAX_INFO_STRING];
        const std::string text = "\\name\\p" + std::to_string(slot) + "\\ip\\10.1.2.3:27901\\skin\\" + skin;
        Zv_strncpyz(userinfo, text.c_str(), sizeof userinfo);
        Edict *ent = Ent(slot + 1);
        EXPECT_EQ(ge->ClientConnect(&ent->shared, userinfo), 1) << Info_ValueForKey(userinfo, "rejmsg");
        ge->ClientBegin(&ent->shared);
        Place(ent, x, y, 24.0f);
        return ent;
    }

    static GameClient *Cl(const Edict *ent) { return G_ClientOf(ent); }

    static void Place(Edict *ent, float x, float y, float z) {
        VectorSet(ent->shared.s.origin, x, y, z);
        ent->ground_entity = game.edicts;
        VectorClear(ent->velocity);
        if (GameClient *client = G_ClientOf(ent))
            VectorClear(client->aim_angles);
        GI_LinkEntity(ent);
    }

    static std::int32_t &Inv(const Edict *ent, const char *pickup_name) {
        return Cl(ent)->lasting.inventory[G_ItemIndex(G_FindItem(pickup_name))];
    }

    // Makes the weapon owned with its rounds and brings it up now.
    static void Hold(Edict *ent, const char *weapon, int weak, int strong) {
        Item *item = G_FindItem(weapon);
        Inv(ent, weapon) = WEAPON_OWNED + weak;
        if (item->ammo)
            Inv(ent, item->ammo) = strong;
        Cl(ent)->pending_weapon = item;
        G_SwitchWeapon(ent);
        ClearEvents(ent);
        Release(ent);
    }

    // No button held any more, as after a command without one.
    static void Release(Edict *ent) {
        GameClient *client = Cl(ent);
        client->buttons = client->previous_buttons = client->pressed_buttons = 0;
    }

    // One frame of time for the held weapon: the frame number moves on, the
    // command's buttons come in as ClientThink records them, and the weapon
    // runs as the pre-frame runs it.
    static void WeaponFrame(Edict *ent, int buttons) {
        level.framenum++;
        level.time = static_cast<float>(level.framenum) * FRAMETIME;
        GameClient *client = Cl(ent);
        client->previous_buttons = client->buttons;
        client->buttons = buttons;
        client->pressed_buttons |= client->buttons & ~client->previous_buttons;
        G_RunHeldWeapon(ent);
        client->pressed_buttons = 0;
    }

    // Moves level time on by n frames without running anything.
    static void Advance(int frames) {
        level.framenum += frames;
        level.time = static_cast<float>(level.framenum) * FRAMETIME;
    }

    static void ClearEvents(Edict *ent) {
        std::memset(ent->shared.s.events, 0, sizeof ent->shared.s.events);
        std::memset(ent->shared.s.event_params, 0, sizeof ent->shared.s.event_params);
        ent->event_count = 0;
        ent->event_priority[0] = ent->event_priority[1] = 0;
    }

    // An item entity of the class, spawned and landed as the map's would be.
    Edict *SpawnItem(const char *classname, float x, float y, const Keys &keys = {}) {
        Edict *ent = ED_Alloc();
        ent->classname = classname;
        VectorSet(ent->shared.s.origin, x, y, 16.0f);
        for (const auto &[k, v] : keys)
            ED_SetKey(k.c_str(), v.c_str(), ent);
        G_SpawnItem(ent, G_FindItemByClassname(classname));
        if (ent->shared.inuse && ent->think)
            ent->think(ent);
        return ent;
    }

    static bool Hidden(const Edict *item) {
        return (item->shared.svflags & SVF_NOCLIENT) && item->shared.solid == SOLID_NOT;
    }

    static int SoundIndexOf(const char *name) {
        for (std::size_t i = 0; i < Engine().sound_names.size(); i++)
            if (Engine().sound_names[i] == name)
                return static_cast<int>(i) + 1;
        return -1;
    }

    // Calls recorded since the mark whose line begins with the prefix.
    static int CallsSince(std::size_t mark, const std::string &prefix) {
        int n = 0;
        const auto &calls = Engine().calls;
        for (std::size_t i = mark; i < calls.size(); i++)
            if (calls[i].rfind(prefix, 0) == 0)
                n++;
        return n;
    }

    // Event carriers of the event numbered from the mark on.
    static std::vector<Edict *> CarriersFrom(int first, int event) {
        std::vector<Edict *> out;
        for (int i = first; i < game.num_edicts; i++) {
            Edict *e = &game.edicts[i];
            if (e->shared.inuse && e->shared.s.type == ET_EVENT &&
                (e->shared.s.events[0] == event || e->shared.s.events[1] == event))
                out.push_back(e);
        }
        return out;
    }

    static std::vector<Edict *> OfClassAll(const char *classname) {
        std::vector<Edict *> out;
        for (Edict *e = nullptr; (e = G_FindByFieldString(e, &Edict::classname, classname));)
            out.push_back(e);
        return out;
    }

    // A damageable box that is not a player, to be shot at; it floats
    // where it is put until something pushes it.
    static Edict *Target(float x, float y, float z, int health = 1000) {
        Edict *t = ED_Alloc();
        t->classname = "target_box";
        VectorSet(t->shared.s.origin, x, y, z);
        VectorSet(t->shared.mins, -16, -16, -16);
        VectorSet(t->shared.maxs, 16, 16, 16);
        t->shared.solid = SOLID_BBOX;
        t->take_damage = 1;
        t->health = health;
        t->mass = 200;
        t->movetype = MOVETYPE_FLY;
        GI_LinkEntity(t);
        return t;
    }
};
