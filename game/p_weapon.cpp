// Player weapons: owning, picking up, selecting and dropping them, the
// state machine every held weapon runs once a frame (raise, fire delay, the
// three attack buttons, the automatic mode change, ammunition), the
// per-weapon thinks, the fire source by handedness and the noise markers
// monsters hear.

#include <cstring>

#include "game/g_local.h"

// Both globals are rewritten in G_RunHeldWeapon just before a weapon's think runs. They are shared
// by all players, so they describe the current player only while that think is on the stack.
int frame_quad;
int frame_silenced;

namespace {

constexpr int EVENT_WEAPON_RAISE = 50;
constexpr int PLAYER_MODEL_INDEX = 255;
constexpr int TORSO_STAND = 12;
constexpr int STAT_FIRE_MODE = 15;
constexpr int SILENCED_FLASH = 128;
constexpr int BUTTON_FIRE = 1;
constexpr int BUTTON_FIRE_WEAK = 2;
constexpr int BUTTON_FIRE_STRONG = 4;
constexpr int DF_WEAPONS_STAY_BIT = 0x4;
constexpr int DF_INFINITE_AMMO_BIT = 0x2000;
constexpr int NOISE_SELF = 0;
constexpr int NOISE_WEAPON = 1;
constexpr int GUNBLADE_SWEEP_FRAMES = 3;

// Either of the two bits is enough to mark the item as dropped, which exempts it from the
// weapons-stay refusal and from respawning in G_PickupWeapon.
bool G_DroppedItem(const Edict *ent) { return (ent->spawnflags & (0x10000 | 0x20000)) != 0; }

bool G_IsGunblade(const Item *weapon) { return weapon->pickup_name && !std::strcmp(weapon->pickup_name, "Gunblade"); }

// The box is symmetric about the origin, and G_MakePlayerNoise relies on that when it derives both
// absolute bounds from maxs alone. SVF_NOCLIENT keeps the marker from being sent to clients.
Edict *G_MakeNoiseMarker(Edict *player) {
    Edict *noise = ED_Alloc();
    noise->classname = "player_noise";
    VectorSet(noise->shared.mins, -8.0f, -8.0f, -8.0f);
    VectorSet(noise->shared.maxs, 8.0f, 8.0f, 8.0f);
    noise->shared.owner = &player->shared;
    noise->shared.svflags = SVF_NOCLIENT;
    return noise;
}

// A button press also counts while the button is still held; each bit seen
// is spent from the presses.
bool G_TakeButton(GameClient *client, int bit) {
    if (!((client->pressed_buttons | client->buttons) & bit))
        return false;
    // Only a fresh press stamps the frame; holding the button across frames does not renew it. The
    // Gunblade sweep measures its window from this stamp.
    if (!(client->previous_buttons & bit))
        client->shared.ps.last_fire_frame = level.framenum;
    client->pressed_buttons &= ~bit;
    return true;
}

}  // namespace

void G_ProjectFireSource(const GameClient *client, const vec3_t point, const vec3_t offset, const vec3_t forward,
                         const vec3_t right, vec3_t result) {
    vec3_t distances;
    // The offset is const, so the sideways component is changed in a copy. An offset of (24, 8,
    // -8) becomes (24, -8, -8) for hand 1 and (24, 0, -8) for hand 2; other values leave it as
    // given.
    VectorCopy(offset, distances);
    if (client->lasting.hand == 1)
        distances[1] = -distances[1];
    else if (client->lasting.hand == 2)
        distances[1] = 0.0f;
    G_ProjectOffset(point, distances, forward, right, result);
}

void G_MakePlayerNoise(Edict *ent, const vec3_t point, int kind) {
    GameClient *client = G_ClientOf(ent);
    // A silenced shot is used up here, ahead of the deathmatch and FL_NOTARGET tests, so the count
    // runs down even where no marker would be placed.
    if (kind == NOISE_WEAPON && client && client->silenced_shots > 0) {
        client->silenced_shots--;
        return;
    }
    if (G_CvarOn(deathmatch) || (ent->flags & FL_NOTARGET))
        return;
    // The markers are made as a pair on the first noise and then moved for later ones, so testing
    // the first covers both.
    if (!ent->noise_entity1) {
        ent->noise_entity1 = G_MakeNoiseMarker(ent);
        ent->noise_entity2 = G_MakeNoiseMarker(ent);
    }
    Edict *noise;
    if (kind == NOISE_SELF || kind == NOISE_WEAPON) {
        noise = ent->noise_entity1;
        level.sound_entity = noise;
        level.sound_entity_frame = level.framenum;
    } else {
        noise = ent->noise_entity2;
        level.sound2_entity = noise;
        level.sound2_entity_frame = level.framenum;
    }
    VectorCopy(point, noise->shared.s.origin);
    VectorSubtract(point, noise->shared.maxs, noise->shared.absmin);
    VectorAdd(point, noise->shared.maxs, noise->shared.absmax);
    noise->last_noise_time = level.time;
    GI_LinkEntity(noise);
}

// Returns 1 when the item is taken and 0 when it is refused. The refusal comes before any change
// to the slot or the item.
int G_PickupWeapon(Edict *ent, Edict *other) {
    Item *item = ent->item;
    GameClient *client = G_ClientOf(other);
    std::int32_t &slot = client->lasting.inventory[G_ItemIndex(item)];
    const bool stay = (G_CvarInt(dmflags) & DF_WEAPONS_STAY_BIT) != 0;
    const bool dropped = G_DroppedItem(ent);
    if (stay && slot && !dropped)
        return 0;

    // A slot holds ownership and weak rounds in one number: WEAPON_OWNED plus the rounds. With a
    // maximum of 10, a slot of 0 or WEAPON_OWNED + 3 becomes WEAPON_OWNED + 10, while one already
    // at the maximum is left alone and the pickup still succeeds.
    const int maximum = G_WeaponWeakMaximum(item->tag);
    if (slot % WEAPON_OWNED < maximum)
        slot = maximum + WEAPON_OWNED;

    if (!dropped && G_CvarOn(deathmatch)) {
        if (stay)
            ent->flags |= FL_RESPAWN;
        else
            G_SetItemRespawn(ent, 5.0f);
    }

    // Outside deathmatch a different weapon is always queued for selection. In deathmatch it is
    // queued only while the Shockwave is held, so a pickup does not replace another weapon in
    // hand.
    if (client->lasting.weapon != item && slot > 0) {
        if (!G_CvarOn(deathmatch))
            client->pending_weapon = item;
        else if (client->lasting.weapon && client->lasting.weapon == G_FindItem("Shockwave"))
            client->pending_weapon = item;
    }
    return 1;
}

// This only queues the weapon; G_RunWeapon performs the switch on a later think. Ownership is not
// tested here, so that is up to the caller.
void G_UseWeapon(Edict *player, Item *item) {
    GameClient *client = G_ClientOf(player);
    if (item != client->lasting.weapon)
        client->pending_weapon = item;
}

void G_DropWeapon(Edict *player, Item *item) {
    if (G_CvarInt(dmflags) & DF_WEAPONS_STAY_BIT)
        return;
    GameClient *client = G_ClientOf(player);
    // A queued weapon counts as current too; otherwise its slot could be emptied just before the
    // switch to it.
    if (item == client->lasting.weapon || item == client->pending_weapon) {
        G_PrintMsg(player, PRINT_HIGH, "Can't drop current weapon\n");
        return;
    }
    G_DropItem(player, item);
    // The weapon goes with its rounds: the slot is empty, neither owned nor
    // selectable, until the weapon is picked up again.
    client->lasting.inventory[G_ItemIndex(item)] = 0;
}

void G_SwitchWeapon(Edict *player) {
    GameClient *client = G_ClientOf(player);
    PlayerState &ps = client->shared.ps;
    client->lasting.last_weapon = client->lasting.weapon;
    client->lasting.weapon = client->pending_weapon;
    client->pending_weapon = nullptr;
    Item *weapon = client->lasting.weapon;

    if (weapon)
        player->shared.s.weapon = weapon->weapon_number & 0xff;
    // Row 0 stands for a weapon without ammunition, and G_RunWeapon reads it that way.
    client->ammo_row = weapon && weapon->ammo ? G_ItemIndex(G_FindItem(weapon->ammo)) : 0;
    if (!weapon) {
        ps.gun_index = 0;
        ps.last_fire_frame = 0;
        return;
    }

    client->anim[1] = TORSO_STAND;
    client->anim_rank[1] = 0;
    // The raise sound is heard at most once a second.
    if (level.time >= player->pain_debounce) {
        G_AddEntityEvent(player, EVENT_WEAPON_RAISE, 1, 1);
        player->pain_debounce = level.time + 1.0f;
    } else {
        G_AddEntityEvent(player, EVENT_WEAPON_RAISE, 0, 1);
    }
    client->weapon_phase = WEAPON_RAISING;
    ps.gun_frame = 0;
    ps.gun_index = weapon->view_model ? GI_ModelIndex(weapon->view_model) : 0;
    // The plain fire button uses the stored mode, and 0 there would mean no attack at all, so a
    // first raise settles on weak.
    if (ps.fire_mode == 0)
        ps.fire_mode = 1;
    ps.last_fire_frame = 0;
}

void G_RunHeldWeapon(Edict *player) {
    GameClient *client = G_ClientOf(player);
    if (!client)
        return;
    // With the pending weapon cleared first, the switch leaves the player holding nothing, so the
    // function returns below without running a think.
    if (player->health < 1) {
        client->pending_weapon = nullptr;
        G_SwitchWeapon(player);
    }
    Item *weapon = client->lasting.weapon;
    if (!weapon || !weapon->weapon_think)
        return;
    // The comparison is strict: with quad_until at 100, frame 99 is the last one that counts.
    frame_quad = static_cast<float>(level.framenum) < client->quad_until;
    frame_silenced = client->silenced_shots ? SILENCED_FLASH : 0;
    weapon->weapon_think(player);
}

// Runs one frame of the held weapon. The delays count calls of this function: a shot with delay 8
// sets the counter to 8, the eighth call after it brings it to 0, and that same call may fire
// again. The callback receives 1 for weak or 2 for strong, after the rounds are spent and the
// delay is set.
void G_RunWeapon(Edict *player, int weak_delay, int strong_delay, FireFn fire) {
    GameClient *client = G_ClientOf(player);
    PlayerState &ps = client->shared.ps;
    Item *weapon = client->lasting.weapon;
    std::int32_t *inventory = client->lasting.inventory;
    std::int32_t &slot = inventory[G_ItemIndex(weapon)];
    std::int32_t no_ammo = 0;
    // A weapon with no valid ammo row is bound to a local zero, so the tests below read no
    // ammunition and a write cannot touch the inventory.
    std::int32_t &ammo = client->ammo_row > 0 && client->ammo_row < MAX_ITEM_ROWS ? inventory[client->ammo_row]
                                                                                   : no_ammo;
    int mode = 0;

    ps.gun_frame = 0;
    if (player->dead_state || player->shared.s.model_index != PLAYER_MODEL_INDEX)
        return;
    // This comes before the phase handling, so a switch cuts short any remaining fire delay. The
    // new weapon spends this frame raising and can fire on the next call.
    if (client->pending_weapon) {
        G_SwitchWeapon(player);
        return;
    }
    if (client->weapon_phase == WEAPON_RAISING) {
        client->weapon_phase = WEAPON_READY;
    } else if (client->weapon_phase == WEAPON_FIRING) {
        if (--client->lasting.weapon_delay <= 0)
            client->weapon_phase = WEAPON_READY;
    }

    ps.stats[STAT_FIRE_MODE] = 0;
    // Returning before the buttons are read leaves presses made during the delay unspent, so they
    // can still count once the weapon is ready.
    if (client->weapon_phase != WEAPON_READY)
        return;
    if (ps.move.shock_timer > 0)
        return;

    // All three buttons are taken even if the first already chose a mode, so none stays latched.
    // Later ones override: strong beats weak, and weak beats plain fire. The dedicated buttons
    // also change the mode that plain fire will use.
    if (G_TakeButton(client, BUTTON_FIRE))
        mode = ps.fire_mode;
    if (G_TakeButton(client, BUTTON_FIRE_WEAK)) {
        ps.fire_mode = 1;
        mode = 1;
    }
    if (G_TakeButton(client, BUTTON_FIRE_STRONG)) {
        ps.fire_mode = 2;
        mode = 2;
    }

    const bool gunblade = G_IsGunblade(weapon);
    // An empty weak supply falls over to strong if ammunition is left, and the reverse. Only the
    // local mode changes, so the player's stored choice returns when rounds do. The Gunblade is
    // exempt because its strong attack works without ammunition.
    if (mode == 1 && slot == WEAPON_OWNED && ammo >= 1)
        mode = 2;
    else if (mode == 2 && ammo == 0 && slot > WEAPON_OWNED && !gunblade)
        mode = 1;
    ps.stats[STAT_FIRE_MODE] = static_cast<std::int16_t>(mode);

    const bool infinite = (G_CvarInt(dmflags) & DF_INFINITE_AMMO_BIT) != 0;
    // Requiring the full quantity on top of WEAPON_OWNED keeps the subtraction from eating into
    // the ownership part. With quantity 1, WEAPON_OWNED + 1 fires and leaves exactly WEAPON_OWNED,
    // still owned but empty.
    if (mode == 1 && (client->ammo_row == 0 || slot >= weapon->quantity + WEAPON_OWNED)) {
        client->weapon_phase = WEAPON_FIRING;
        if (!infinite)
            slot -= weapon->quantity;
        client->lasting.weapon_delay = weak_delay;
        fire(player, 1);
    } else if (mode == 2 && (ammo >= 1 || gunblade)) {
        client->weapon_phase = WEAPON_FIRING;
        // Kept as written: the Gunblade's strong attack needs no Bullets and
        // still spends one, so its count may go below zero.
        if (!infinite || gunblade)
            ammo -= 1;
        client->lasting.weapon_delay = strong_delay;
        fire(player, 2);
    }
}

void G_Think_Gunblade(Edict *player) {
    const GameClient *client = G_ClientOf(player);
    // The sweep runs before G_RunWeapon stamps a new press, so a press taken on frame 100 sweeps
    // on frames 101 to 103. It does not look at the mode, so a press of any attack button opens
    // the window.
    if (level.framenum - client->shared.ps.last_fire_frame <= GUNBLADE_SWEEP_FRAMES)
        G_GunbladeStrongSweep(player);
    G_RunWeapon(player, 8, 15, G_FireGunblade);
}

void G_Think_Shockwave(Edict *player) { G_RunWeapon(player, 10, 5, G_FireShockwave); }
void G_Think_Riotgun(Edict *player) { G_RunWeapon(player, 8, 15, G_FireRiotgun); }
void G_Think_GrenadeLauncher(Edict *player) { G_RunWeapon(player, 6, 6, G_FireGrenadeLauncher); }
void G_Think_RocketLauncher(Edict *player) { G_RunWeapon(player, 8, 8, G_FireRocketLauncher); }
// A delay of 1 runs out on the very next call, so a held button fires every frame while rounds
// last.
void G_Think_Plasmagun(Edict *player) { G_RunWeapon(player, 1, 1, G_FirePlasmagun); }
void G_Think_Electrobolt(Edict *player) { G_RunWeapon(player, 12, 12, G_FireElectrobolt); }

// The Lasergun can be held but never fires.
void G_Think_Lasergun(Edict *player) {}
