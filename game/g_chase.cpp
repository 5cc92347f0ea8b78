// The chase camera: a spectator follows another player through its eyes
// or from behind and above it. The view is rebuilt from the followed
// player's own think; the chaser's commands only steer the camera.

#include <cmath>
#include <cstdio>

#include "game/g_local.h"
#include "game/p_move.h"

namespace {

// Shows a spectator the game through or behind another player, with the state of the chase kept in
// the chaser's own GameClient: whom it follows, the mode, the distance and the pending input bits.
// G_ChaseCam_Input turns a command into bits, acts on the mode and target bits at once and leaves
// the distance bits for the next third-person view. G_ChaseCam_Update drops a target that has left
// and then calls one of the two view builders, which rely on that check and test no pointers
// themselves.
constexpr int CHASE_NEARER = 0x01;
constexpr int CHASE_FARTHER = 0x02;
constexpr int CHASE_NEXT = 0x10;
constexpr int CHASE_TOGGLE = 0x20;
constexpr int CHASE_DISTANCE_DEFAULT = 50;
constexpr int CHASE_DISTANCE_MIN = 20;
constexpr int CHASE_DISTANCE_MAX = 100;
constexpr int CHASE_DISTANCE_STEP = 5;
constexpr float CHASE_MAX_PITCH = 56.0f;
constexpr float CHASE_CLEARANCE = 6.0f;       // kept from a ceiling or floor hit
constexpr std::uint16_t MOVEFLAG_CHASED = 0x40;
constexpr std::uint16_t MOVEFLAG_CHASE_EYES = 0x80;
constexpr int CHASE_BUTTON_ATTACK = 1;
constexpr int CHASE_CAPTION_FRAMES = 32;

// The lower of the two limits counts, so a raised sv_maxclients cannot lead the slot loops past
// the player entities, which stand at 1 to game.maxclients.
int G_ChaseSlots() {
    int slots = G_CvarInt(sv_maxclients);
    if (slots > game.maxclients)
        slots = game.maxclients;
    return slots;
}

bool G_ChaseTargetValid(const Edict *ent) { return ent->shared.inuse && ent->shared.solid != SOLID_NOT; }

// The angle difference in the wire's 65536 units a turn, rounded half away
// from zero and wrapped into 16 bits.
std::int16_t G_ChaseDelta(float target, float command) {
    // Target 90 and command 0 give 16384. Target 270 and command 0 give 49152, which wraps to
    // -16384, the same direction by the short way round.
    double d = (static_cast<double>(target) - static_cast<double>(command)) * 65536.0 / 360.0;
    // Infinity and NaN have no integer value, and the conversion below would be undefined for
    // them.
    if (!std::isfinite(d))
        return 0;
    // Bringing the value within one turn first means that no finite difference can overflow the
    // integer conversion.
    d = std::fmod(std::round(d), 65536.0);
    const auto wrapped = static_cast<std::uint16_t>(static_cast<std::int64_t>(d) & 0xffff);
    return static_cast<std::int16_t>(wrapped);
}

// The view is the command angles plus these deltas, so the deltas cancel whatever the chaser's own
// mouse has done.
void G_ChaseDeltaAngles(GameClient *chaser, const GameClient *target) {
    for (int i = 0; i < 3; i++)
        chaser->shared.ps.move.delta_angles[i] =
            G_ChaseDelta(target->aim_angles[i], chaser->level_data.command_angles[i]);
}

void G_ChaseCaption(Edict *ent, bool eyes) {
    GameClient *client = G_ClientOf(ent);
    const bool quiet = !client->show_layout && !client->menu && !client->inventory_shown && !client->help_shown;
    // A dirty caption goes out at once, even over a menu. Otherwise it is repeated every 32
    // frames, and only while no layout, menu, inventory or help is up.
    if (!client->chase_layout_dirty && !(level.framenum % CHASE_CAPTION_FRAMES == 0 && quiet))
        return;
    client->chase_layout_dirty = 0;
    const GameClient *target = G_ClientOf(client->chased_player);
    char caption[64];
    const char *name = target ? target->lasting.name : "";
    if (eyes)
        std::snprintf(caption, sizeof caption, "%sIn Eyes of %s", "^3", name);
    else
        std::snprintf(caption, sizeof caption, "%sChasing %s", "^3", name);
    char layout[96];
    // A full caption of 63 characters and the 21 around it make 84, which fits the 96 bytes.
    std::snprintf(layout, sizeof layout, "xv 0 yb -68 string \"%s\"", caption);
    GI_Layout(ent, layout);
}

// The walk of next and previous: from the target's number one slot at a
// time, wrapping, to a player in use that is solid, or back to the start.
void G_ChaseWalk(Edict *ent, int step) {
    GameClient *client = G_ClientOf(ent);
    if (!client || !client->chased_player)
        return;
    const int slots = G_ChaseSlots();
    if (slots < 1)
        return;
    const int start = G_EntityNumber(client->chased_player);
    int n = start;
    Edict *found = client->chased_player;
    // With 4 slots and target 3, next tries 4, 1 and 2 and stops on reaching 3 again. A start
    // above the slot count is never met again on the way up; there the guard ends the walk after
    // slots + 1 steps.
    for (int guard = 0; guard <= slots; guard++) {
        if (step > 0)
            n = n + 1 > slots ? 1 : n + 1;
        else
            n = n >= 2 ? n - 1 : slots;
        if (n == start)
            break;
        if (G_ChaseTargetValid(&game.edicts[n])) {
            found = &game.edicts[n];
            break;
        }
    }
    client->chased_player = found;
    client->chase_layout_dirty = 1;
}

}  // namespace

// Someone already chasing keeps the present target. Otherwise G_Match_BecomeSpectator runs before
// the search, and finding nobody does not undo it. The lowest valid player number wins.
void G_ChaseCam_Start(Edict *ent) {
    GameClient *client = G_ClientOf(ent);
    if (!client || client->chased_player)
        return;
    G_Match_BecomeSpectator(ent);
    Menu_Close(ent);
    const int slots = G_ChaseSlots();
    for (int n = 1; n <= slots; n++) {
        Edict *other = &game.edicts[n];
        if (G_ChaseTargetValid(other)) {
            client->chased_player = other;
            client->chase_layout_dirty = 1;
            return;
        }
    }
    G_CenterPrintMsg(ent, "No one to chase");
}

void G_ChaseCam_Update(Edict *ent) {
    GameClient *client = G_ClientOf(ent);
    if (!client || !client->chased_player)
        return;
    const Edict *target = client->chased_player;
    // Weaker than the test for picking a target: a followed player who turns non-solid is kept.
    // Once the pointer is null, G_ChaseCam_Start can pick anew.
    if (!target->shared.inuse || !target->shared.client) {
        client->chased_player = nullptr;
        return;
    }
    if (client->chase_first_person == 1)
        G_ChaseCam_FirstPerson(ent);
    else
        G_ChaseCam_ThirdPerson(ent);
}

void G_ChaseCam_FirstPerson(Edict *ent) {
    GameClient *client = G_ClientOf(ent);
    Edict *target = client->chased_player;
    const GameClient *tc = G_ClientOf(target);
    PlayerState &ps = client->shared.ps;

    VectorCopy(target->shared.s.origin, ent->shared.s.origin);
    G_ChaseDeltaAngles(client, tc);
    ps.move.type = PM_FROZEN;
    VectorCopy(tc->aim_angles, ps.view_angles);
    VectorCopy(tc->aim_angles, client->aim_angles);
    // While in the eyes of a player, the gravity field carries that player's entity number.
    ps.move.gravity = static_cast<std::int16_t>(G_EntityNumber(target));
    ps.gun_frame = tc->shared.ps.gun_frame;
    ps.gun_index = tc->shared.ps.gun_index;
    ps.move.flags |= MOVEFLAG_CHASE_EYES | MOVEFLAG_CHASED;
    // A moved entity has to be linked again, or the server keeps it filed under its old place.
    GI_LinkEntity(ent);
    G_ChaseCaption(ent, true);
}

void G_ChaseCam_ThirdPerson(Edict *ent) {
    GameClient *client = G_ClientOf(ent);
    Edict *target = client->chased_player;
    const GameClient *tc = G_ClientOf(target);
    PlayerState &ps = client->shared.ps;

    vec3_t eye, angles, forward;
    VectorCopy(target->shared.s.origin, eye);
    eye[2] += static_cast<float>(target->view_height);
    VectorCopy(tc->aim_angles, angles);
    // Positive pitch looks down. The limit touches only this copy, which places the camera; the
    // view angles further down take the full aim.
    if (angles[PITCH] > CHASE_MAX_PITCH)
        angles[PITCH] = CHASE_MAX_PITCH;
    AngleVectors(angles, forward, nullptr, nullptr);
    VectorNormalize(forward);

    // Zero means that no distance has been set yet.
    if (client->chase_distance == 0)
        client->chase_distance = CHASE_DISTANCE_DEFAULT;
    // A pending bit is worth one step of 5 per view, however many commands set it. If both are
    // pending, 50 goes to 55 and back to 50. The bits are cleared only here, so one set in
    // first-person mode waits for this mode.
    if (client->chase_input & CHASE_FARTHER) {
        client->chase_distance += CHASE_DISTANCE_STEP;
        if (client->chase_distance > CHASE_DISTANCE_MAX)
            client->chase_distance = CHASE_DISTANCE_MAX;
        client->chase_input &= ~CHASE_FARTHER;
    }
    if (client->chase_input & CHASE_NEARER) {
        client->chase_distance -= CHASE_DISTANCE_STEP;
        if (client->chase_distance < CHASE_DISTANCE_MIN)
            client->chase_distance = CHASE_DISTANCE_MIN;
        client->chase_input &= ~CHASE_NEARER;
    }

    vec3_t camera;
    VectorMA(eye, -static_cast<float>(client->chase_distance), forward, camera);
    // Looking up sinks the camera. With the eye 22 above the origin and a forward z of 0.5, 50
    // units back ends 3 below the origin, and this raises it to 20 above.
    if (camera[2] < target->shared.s.origin[2] + 20.0f)
        camera[2] = target->shared.s.origin[2] + 20.0f;
    // Added after the limit, so for a target in the air the lowest camera is 36 above its origin
    // before the traces.
    if (!target->ground_entity)
        camera[2] += 16.0f;

    TraceResult tr;
    GI_Trace(&tr, eye, nullptr, nullptr, camera, target, MASK_SOLID);
    vec3_t goal;
    // Two units back towards the eye keep the camera off the surface the trace met.
    VectorMA(tr.endpos, 2.0f, forward, goal);

    vec3_t probe;
    VectorCopy(goal, probe);
    probe[2] += CHASE_CLEARANCE;
    GI_Trace(&tr, goal, nullptr, nullptr, probe, target, MASK_SOLID);
    // A ceiling 2 units above the point stops the probe there, and the point ends 6 below it, 4
    // lower than before.
    if (tr.fraction < 1.0f) {
        VectorCopy(tr.endpos, goal);
        goal[2] -= CHASE_CLEARANCE;
    }
    // This probe starts from the corrected point, so where the gap is too low for both clearances
    // the floor decides.
    VectorCopy(goal, probe);
    probe[2] -= CHASE_CLEARANCE;
    GI_Trace(&tr, goal, nullptr, nullptr, probe, target, MASK_SOLID);
    if (tr.fraction < 1.0f) {
        VectorCopy(tr.endpos, goal);
        goal[2] += CHASE_CLEARANCE;
    }

    ps.move.type = PM_FROZEN;
    VectorCopy(goal, ent->shared.s.origin);
    G_ChaseDeltaAngles(client, tc);
    VectorCopy(tc->aim_angles, ps.view_angles);
    VectorCopy(tc->aim_angles, client->aim_angles);
    ps.gun_index = 0;
    // The eyes bit has to go, since first-person mode leaves it set.
    ps.move.flags = static_cast<std::uint16_t>((ps.move.flags & ~MOVEFLAG_CHASE_EYES) | MOVEFLAG_CHASED);
    // The origin is already the camera point, so no eye height may be added to it.
    ent->view_height = 0;
    GI_LinkEntity(ent);
    G_ChaseCaption(ent, false);
}

void G_ChaseCam_Input(Edict *ent, UserCmd *cmd) {
    GameClient *client = G_ClientOf(ent);
    if (!client || !cmd)
        return;
    client->previous_buttons = client->buttons;
    client->buttons = cmd->buttons;
    // A button counts as pressed when it is down now and was up in the command before; holding it
    // adds nothing.
    client->pressed_buttons |= client->buttons & ~client->previous_buttons;

    if (cmd->forwardmove < -1)
        client->chase_input |= CHASE_FARTHER;
    else if (cmd->forwardmove > 1)
        client->chase_input |= CHASE_NEARER;

    // Only toggling and stepping have to wait, not the distance. The stored time is cut to whole
    // seconds: an action at 10.25 stores 11, so the next is accepted after 11. Both bits are
    // gathered before either action runs, so one command can do both.
    if (static_cast<float>(client->chase_input_time) < level.time) {
        if (cmd->upmove != 0)
            client->chase_input |= CHASE_NEXT;
        if (client->pressed_buttons & CHASE_BUTTON_ATTACK)
            client->chase_input |= CHASE_TOGGLE;
    }
    if (client->chase_input & CHASE_TOGGLE) {
        G_ChaseCam_ToggleMode(ent);
        client->chase_input_time = Zv_TruncToInt(level.time + 1.0f);
        client->chase_input &= ~CHASE_TOGGLE;
    }
    if (client->chase_input & CHASE_NEXT) {
        G_ChaseCam_Next(ent);
        client->chase_input_time = Zv_TruncToInt(level.time + 1.0f);
        client->chase_input &= ~CHASE_NEXT;
    }
}

void G_ChaseCam_ToggleMode(Edict *ent) {
    GameClient *client = G_ClientOf(ent);
    if (!client)
        return;
    // Any nonzero mode returns to 0, so the result is 0 or 1, and G_ChaseCam_Update compares with
    // 1.
    client->chase_first_person = client->chase_first_person == 0 ? 1 : 0;
    if (G_CvarOn(developer))
        G_PrintMsg(ent, PRINT_HIGH, "Changing mode: is %i\n", client->chase_first_person);
}

void G_ChaseCam_Next(Edict *ent) { G_ChaseWalk(ent, 1); }
void G_ChaseCam_Prev(Edict *ent) { G_ChaseWalk(ent, -1); }
