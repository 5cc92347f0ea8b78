// The world of a level on the recording engine stand-in, for the mover,
// trigger and target tests: map text built from key blocks, the inline
// models' boxes, a hand-made player standing in slot 0, finders, and frames
// run through the module's own frame.
#pragma once

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "game/p_move.h"
#include "tests/game/rulemod_fixture.h"

using Keys = std::vector<std::pair<std::string, std::string>>;

inline std::string Block(const Keys &keys) {
    std::string text = "{\n";
    for (const auto &[k, v] : keys)
        text += "\"" + k + "\" \"" + v + "\"\n";
    return text + "}\n";
}

class World : public Rulemod {
protected:
    // Starts the module and spawns the blocks after a worldspawn.
    void Begin(const std::vector<Keys> &blocks, const Keys &cvars = {{"deathmatch", "1"}}) {
        Start(cvars);
        std::string text = Block({{"classname", "worldspawn"}});
        for (const Keys &b : blocks)
            text += Block(b);
        Spawn(text);
    }

    // The box of inline model *n, as the map's model would give it.
    static void Model(int n, float x0, float y0, float z0, float x1, float y1, float z1) {
        Engine().inline_models[n] = {{x0, y0, z0}, {x1, y1, z1}};
    }

    static void Wall(float x0, float y0, float z0, float x1, float y1, float z1) {
        Engine().world.push_back(fgi::WorldBox{{x0, y0, z0}, {x1, y1, z1}, 1});
    }

    static Edict *Named(const char *targetname) {
        return G_FindByFieldString(nullptr, &Edict::targetname, targetname);
    }

    static Edict *OfClass(const char *classname, Edict *from = nullptr) {
        return G_FindByFieldString(from, &Edict::classname, classname);
    }

    // Player slot n as a live, standing player with a box; not spawned by
    // the client code, so nothing of the lifecycle runs for it.
    static Edict *Player(float x, float y, float z, int slot = 0) {
        Edict *p = Ent(slot + 1);
        G_InitEntitySlot(p);
        p->shared.client = &game.clients[slot].shared;
        p->classname = "player";
        p->health = 100;
        p->max_health = 100;
        p->take_damage = 1;
        p->mass = 200;
        p->movetype = MOVETYPE_WALK;
        p->shared.solid = SOLID_BBOX;
        p->shared.clipmask = MASK_PLAYERSOLID;
        VectorSet(p->shared.mins, -16, -16, -24);
        VectorSet(p->shared.maxs, 16, 16, 32);
        VectorSet(p->shared.s.origin, x, y, z);
        game.clients[slot].shared.ps.move.type = PM_NORMAL;
        GI_LinkEntity(p);
        return p;
    }

    // Uses an entity as a player's move or another entity's think would,
    // not from inside the frame of a mover.
    static void Use(Edict *ent, Edict *activator = nullptr) {
        level.current_entity = nullptr;
        ent->use(ent, activator, activator);
    }

    static void Frame() { G_RunFrame(); }

    // What the server does once a frame was sent: every event slot clears.
    static void SendEvents() {
        for (int i = 0; i < game.num_edicts; i++) {
            EntityState &s = game.edicts[i].shared.s;
            s.events[0] = s.events[1] = 0;
            s.event_params[0] = s.event_params[1] = 0;
        }
    }
    static void Frames(int n) {
        for (int i = 0; i < n; i++)
            G_RunFrame();
    }

    // Runs frames until done() or the limit; the frames it took, -1 when never.
    template <typename Done>
    static int FramesUntil(int limit, Done done) {
        for (int i = 1; i <= limit; i++) {
            G_RunFrame();
            if (done())
                return i;
        }
        return -1;
    }

    static bool Finite(const vec3_t v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

    // Every entity in use holds finite numbers where the wire will read them.
    static bool AllFinite() {
        for (int i = 0; i < game.num_edicts; i++) {
            const Edict *e = &game.edicts[i];
            if (!e->shared.inuse)
                continue;
            if (!Finite(e->shared.s.origin) || !Finite(e->shared.s.angles) || !Finite(e->shared.s.origin2) ||
                !Finite(e->velocity) || !Finite(e->angular_velocity))
                return false;
        }
        return true;
    }

    // Center-print texts sent to entity n, in order.
    static std::vector<std::string> CenterPrints(int n) {
        std::vector<std::string> out;
        for (const auto &c : Engine().server_cmds)
            if (c.ent == n && c.text.rfind("cp \"", 0) == 0)
                out.push_back(c.text.substr(4, c.text.size() - 5));
        return out;
    }

    static int SoundsOn(int n, const char *name) {
        int index = 0;
        for (std::size_t i = 0; i < Engine().sound_names.size(); i++)
            if (Engine().sound_names[i] == name)
                index = static_cast<int>(i) + 1;
        int count = 0;
        for (const auto &s : Engine().sounds)
            if (s.ent == n && s.soundindex == index)
                count++;
        return count;
    }

    // Event carriers in use that carry the event.
    static std::vector<Edict *> Carriers(int event) {
        std::vector<Edict *> out;
        for (int i = 0; i < game.num_edicts; i++) {
            Edict *e = &game.edicts[i];
            if (e->shared.inuse && e->free_after_event &&
                (e->shared.s.events[0] == event || e->shared.s.events[1] == event))
                out.push_back(e);
        }
        return out;
    }

    static bool HasEvent(const Edict *ent, int event, int *parm = nullptr) {
        for (int i = 0; i < 2; i++) {
            if (ent->shared.s.events[i] == event) {
                if (parm)
                    *parm = ent->shared.s.event_params[i];
                return true;
            }
        }
        return false;
    }
};

// A use that counts and remembers when it came.
struct UseLog {
    std::vector<float> times;
    std::vector<Edict *> activators;
};
inline UseLog &Uses() {
    static UseLog log;
    return log;
}
inline void LogUse(Edict *self, Edict *other, Edict *activator) {
    Uses().times.push_back(level.time);
    Uses().activators.push_back(activator);
}

// An entity that only listens for uses under the name.
inline Edict *Listener(const char *targetname) {
    Edict *e = ED_Alloc();
    e->targetname = targetname;
    e->use = LogUse;
    Uses() = UseLog{};
    return e;
}
