// The end-of-frame update of every player: the player state the next
// snapshot carries (movement state, view angles, eye offset and kick,
// screen blend, HUD statistics), the entity's effects, looping sound,
// events and animation frame, and what the surroundings do to the player:
// water and air, drowning, lava and slime, landings and falling damage.

#include <cmath>
#include <cstdio>
#include <cstring>

#include "game/g_local.h"

namespace {

// Works out, at the end of a frame, what one player sees, hears, suffers and shows to others.
// G_ClientEndFrame stores the player, the client, a ground trace, the view axes and the horizontal
// speed in file-level variables, and the helpers read them from there, so those helpers are valid
// only during that call. Their order matters: water and landing damage come before the hurt
// feedback, which feeds the view offset, which in turn places the eye for the screen blend.
// Velocity and water level are kept from one frame to the next, because landings and splashes are
// found by comparing old with new.
constexpr int EVENT_FOOTSTEP = 2;
constexpr int EVENT_LANDING = 3;
constexpr int EVENT_PAIN = 4;
constexpr int FOOTSTEP_METAL = 5;
constexpr int FOOTSTEP_WADE = 6;
constexpr int SURF_SOFT_LANDING = 0x1;
constexpr int SURF_METAL_STEPS = 0x1000;
constexpr int SURF_NO_STEPS = 0x2000;
constexpr int CONTENTS_LAVA_BIT = 0x8;
constexpr int CONTENTS_SLIME_BIT = 0x10;
constexpr int CONTENTS_WATER_BIT = 0x20;
constexpr int PLAYER_MODEL_INDEX = 255;
constexpr int DF_NO_FALLING = 0x8;
constexpr int STAT_FLASHES = 14;
constexpr int STAT_LAYOUTS = 12;
constexpr int POWERUP_WARNING_FRAMES = 30;
constexpr float GROUND_PROBE_DISTANCE = 28.8f;
constexpr float GROUND_NORMAL = 0.7f;
constexpr int MOVE_FORWARD = 0x1;
constexpr int MOVE_BACK = 0x2;
constexpr int MOVE_LEFT = 0x4;
constexpr int MOVE_RIGHT = 0x8;
constexpr int MOVE_MOVING = 0x10;
constexpr int MOVE_RUNNING = 0x20;
constexpr int MOVE_CROUCHED = 0x40;
constexpr int MOVE_SWIMMING = 0x80;
constexpr int ANIM_LOCKED_RANK = 4;   // parts of this priority or above keep their animation

// The player being updated and what the update keeps while it runs.
Edict *current_player;
GameClient *current_client;
vec3_t forward, right, up;
float horizontal_speed;
TraceResult ground_trace;

const vec3_t zero_vector = {0.0f, 0.0f, 0.0f};

// Strict comparison: a power-up whose end equals the current frame number has already run out.
bool G_Below(int framenum, float until) { return static_cast<float>(framenum) < until; }

void G_PlaySound(Edict *ent, int channel, const char *name, float attenuation) {
    G_EntitySound(ent, channel, GI_SoundIndex(name), 1.0f, attenuation);
}

// The name must start with '*'; for other names G_PlayerSoundPath gives null and nothing is
// played.
void G_PlayPlayerSound(Edict *ent, int channel, const char *name, float attenuation) {
    if (const char *path = G_PlayerSoundPath(ent, name))
        G_PlaySound(ent, channel, path, attenuation);
}

// Entity 0 stands as the source of the damage. The direction is copied first, so the shared
// constant vectors are not what the callee receives.
void G_WorldDamage(Edict *ent, const vec3_t dir, int damage, int dflags, int mod) {
    vec3_t d;
    VectorCopy(dir, d);
    G_TakeDamage(ent, game.edicts, game.edicts, d, ent->shared.s.origin, zero_vector, damage, 0, dflags, mod);
}

// Reads the surface from the trace made at the start of G_ClientEndFrame. G_LandingImpact also
// calls it, for landings too light to count as a fall.
void G_FootstepEvent() {
    const int flags = ground_trace.surface_flags;
    if (flags & SURF_NO_STEPS)
        return;
    G_AddEntityEvent(current_player, EVENT_FOOTSTEP, (flags & SURF_METAL_STEPS) ? FOOTSTEP_METAL : 0, 0);
}

// Entering, leaving, submerging and surfacing are all found by comparing this frame's water level
// with prev_water_level. Drowning, lava and slime depend on the current level alone.
void G_WaterEffects() {
    Edict *ent = current_player;
    GameClient *client = current_client;
    if (ent->movetype == MOVETYPE_NOCLIP) {
        // Keeps a full 12 seconds of air in hand, so noclip can be switched off under water
        // without instant drowning. prev_water_level is left as it was.
        ent->air_out_time = level.time + 12.0f;
        return;
    }
    const int w = ent->water_level;
    const int old = client->prev_water_level;
    client->prev_water_level = w;
    const bool breather = G_Below(level.framenum, client->breather_until);
    const bool suit = G_Below(level.framenum, client->enviro_until);

    // Lava is tested first, so a mix of contents gives the lava sound.
    if (!old && w) {
        G_MakePlayerNoise(ent, ent->shared.s.origin, 0);
        if (ent->water_type & CONTENTS_LAVA_BIT)
            G_PlaySound(ent, CHAN_BODY, "sounds/world/lava_in.ogg", ATTN_IDLE);
        else if (ent->water_type & (CONTENTS_SLIME_BIT | CONTENTS_WATER_BIT))
            G_PlaySound(ent, CHAN_BODY, "sounds/world/water_in.ogg", ATTN_IDLE);
        ent->flags |= FL_INWATER;
        ent->damage_debounce = level.time - 1.0f;
    }
    if (old && !w) {
        G_MakePlayerNoise(ent, ent->shared.s.origin, 0);
        G_PlaySound(ent, CHAN_BODY, "sounds/world/water_out.ogg", ATTN_IDLE);
        ent->flags &= ~FL_INWATER;
    }
    if (old != 3 && w == 3)
        G_PlaySound(ent, CHAN_BODY, "sounds/world/underwater.ogg", ATTN_IDLE);
    // Out of deep water air_out_time is held 12 seconds ahead, so what is left tells how long the
    // dive was. After a dive at time 100 it stands at 112: surfacing at 100.5 is silent, at 105
    // gives a gasp, and after 112 gives a gasp plus a noise passed to G_MakePlayerNoise.
    if (old == 3 && w != 3) {
        if (ent->air_out_time < level.time) {
            G_PlayPlayerSound(ent, CHAN_VOICE, "*gasp.ogg", ATTN_NORM);
            G_MakePlayerNoise(ent, ent->shared.s.origin, 0);
        } else if (ent->air_out_time < level.time + 11.0f) {
            G_PlayPlayerSound(ent, CHAN_VOICE, "*gasp.ogg", ATTN_NORM);
        }
    }

    if (w == 3) {
        if (breather || suit) {
            // Refreshed every frame under protection, so the player still has 10 seconds of air
            // once it ends.
            ent->air_out_time = level.time + 10.0f;
            // Counts from breather_until even when only the suit is running. The number is then
            // zero or negative, and the remainder test still matches once in 25 frames.
            const int left = Zv_TruncToInt(client->breather_until - static_cast<float>(level.framenum));
            if (left % 25 == 0) {
                G_PlaySound(ent, CHAN_AUTO, client->breath_toggle ? "sound/player/u_breath2.wav"
                                                                  : "sound/player/u_breath1.wav",
                            ATTN_IDLE);
                client->breath_toggle ^= 1;
                G_MakePlayerNoise(ent, ent->shared.s.origin, 0);
            }
        }
        // One blow a second once the air is gone. ent->dmg starts from 2 and grows before it is
        // used, so the blows are 4, 6, 8 and so on up to 14, then 15 each time. Leaving deep water
        // sets it back to 2.
        if (ent->air_out_time < level.time && client->drown_next < level.time && ent->health > 0) {
            client->drown_next = level.time + 1.0f;
            ent->dmg += 2;
            if (ent->dmg > 15)
                ent->dmg = 15;
            if (ent->dmg >= ent->health)
                G_PlayPlayerSound(ent, CHAN_VOICE, "*drown.ogg", ATTN_NORM);
            // G_HurtFeedback needs level.time to be greater than this, so setting it to the
            // present mutes the ordinary pain event for this frame.
            ent->pain_debounce = level.time;
            G_WorldDamage(ent, zero_vector, ent->dmg, DFLAG_IGNORE_ARMOR, MOD_WATER);
        }
    } else {
        ent->air_out_time = level.time + 12.0f;
        ent->dmg = 2;
    }

    if (w && (ent->water_type & (CONTENTS_LAVA_BIT | CONTENTS_SLIME_BIT))) {
        if (ent->water_type & CONTENTS_LAVA_BIT) {
            // The debounce limits only the burn sound, to one a second, and holds back the pain
            // event for the same time. The damage below is dealt every frame regardless.
            if (ent->health > 0 && ent->pain_debounce <= level.time &&
                static_cast<float>(level.framenum) > client->invincible_until) {
                G_PlaySound(ent, CHAN_VOICE, (G_Rand() & 1) ? "sound/player/burn1.wav" : "sound/player/burn2.wav",
                            ATTN_IDLE);
                ent->pain_debounce = level.time + 1.0f;
            }
            // Scales with depth: fully under, lava deals 9 a frame, or 3 with the suit. Slime
            // deals 3 at that depth, and the suit stops it entirely.
            G_WorldDamage(ent, zero_vector, (suit ? 1 : 3) * w, 0, MOD_LAVA);
        }
        if ((ent->water_type & CONTENTS_SLIME_BIT) && !suit)
            G_WorldDamage(ent, zero_vector, w, 0, MOD_SLIME);
    }
}

// Measures a landing by the change in vertical speed since the last frame, squared and scaled.
// Stopping dead from 600 units per second gives 600 * 600 * 0.0001 = 36. In these terms 1, 15, 30
// and 55 stand for changes of about 100, 387, 548 and 742 units per second.
void G_LandingImpact() {
    Edict *ent = current_player;
    GameClient *client = current_client;
    if (ent->shared.s.model_index != PLAYER_MODEL_INDEX || ent->movetype == MOVETYPE_NOCLIP)
        return;
    const float old = client->prev_velocity[2];
    float delta;
    // The fall was checked within the frame, yet the player is already off the ground again. The
    // whole former speed then counts as the impact; its sign vanishes in the squaring.
    if (old < 0.0f && ent->velocity[2] > old && !ent->ground_entity) {
        delta = old;
    } else {
        if (!ent->ground_entity)
            return;
        delta = ent->velocity[2] - old;
    }
    delta = delta * delta * 0.0001f;

    // Softens a fall by the time since jump_pad_time: after 1 second the divisor is 1, after 3
    // seconds it is 2 and the impact is halved. The time is then zeroed so that it weighs on one
    // impact only. This runs before the water test, so landing in deep water uses it up too.
    if (client->jump_pad_time != 0.0f && client->jump_pad_time <= level.time) {
        delta /= (level.time + 1.0f - client->jump_pad_time) * 0.5f;
        client->jump_pad_time = 0.0f;
    }

    if (ent->water_level == 3)
        return;
    if (ent->water_level == 2)
        delta *= 0.25f;
    if (ent->water_level == 1)
        delta *= 0.5f;

    if (delta < 1.0f)
        return;
    if (delta < 15.0f) {
        G_FootstepEvent();
        return;
    }
    // Such a surface takes away both the view dip and the damage, however hard the landing.
    if (ground_trace.surface_flags & SURF_SOFT_LANDING) {
        G_AddEntityEvent(ent, EVENT_LANDING, 0, 0);
        return;
    }
    // G_ViewOffset fades this dip out over the 0.3 seconds set below. The cap is reached at an
    // impact of 80.
    client->landing_dip = delta * 0.5f;
    if (client->landing_dip > 40.0f)
        client->landing_dip = 40.0f;
    client->landing_until = level.time + 0.3f;

    if (delta > 30.0f) {
        ent->pain_debounce = level.time;
        // An impact of 36 costs 3 points. One of 31 would truncate to 0 and is raised to 1, so
        // every impact above 30 asks for some damage.
        int damage = Zv_TruncToInt((delta - 30.0f) / 2.0f);
        if (damage < 1)
            damage = 1;
        if (!(G_CvarOn(deathmatch) && (G_CvarInt(dmflags) & DF_NO_FALLING))) {
            const vec3_t upward = {0.0f, 0.0f, 1.0f};
            G_WorldDamage(ent, upward, damage, 0, MOD_FALLING);
        }
        // Tested after the damage, which may have killed the player.
        if (ent->health > 0)
            G_AddEntityEvent(ent, EVENT_LANDING, delta >= 55.0f ? 2 : 1, 1);
        return;
    }
    G_AddEntityEvent(ent, EVENT_LANDING, 0, 0);
}

// Turns the hit_ totals into HUD flashes, a pain event, a screen tint and a view kick, then zeroes
// them so the same hits are not counted again next frame.
void G_HurtFeedback() {
    Edict *ent = current_player;
    GameClient *client = current_client;
    std::int16_t &flashes = client->shared.ps.stats[STAT_FLASHES];
    const bool god = (ent->flags & FL_GODMODE) != 0;
    const bool invulnerable = G_Below(level.framenum, client->invincible_until);
    flashes = 0;
    if (client->hit_health)
        flashes |= 1;
    if (client->hit_armor && !god && !invulnerable)
        flashes |= 2;

    int count = client->hit_health + client->hit_armor + client->hit_power_armor;
    if (count == 0)
        return;
    // The true sum is kept for the colour shares below, while count is raised to at least 10 so
    // that small hits still show. The return above rules out a division by zero.
    const float real = static_cast<float>(count);
    if (count < 10)
        count = 10;

    // At most one pain event in 0.7 seconds, graded by the quarter of 100 health the player is in.
    if (level.time > ent->pain_debounce && !god && !invulnerable) {
        ent->pain_debounce = level.time + 0.7f;
        if (ent->health > 0) {
            const int pain = ent->health < 25 ? 0 : ent->health < 50 ? 1 : ent->health < 75 ? 2 : 3;
            G_AddEntityEvent(ent, EVENT_PAIN, pain, 1);
        }
    }

    if (client->hurt_alpha < 0.0f)
        client->hurt_alpha = 0.0f;
    // Hits add up on whatever tint has not yet faded, held between 0.2 and 0.6. A hit of 30 on a
    // clear screen gives 0.3.
    client->hurt_alpha += static_cast<float>(count) * 0.01f;
    if (client->hurt_alpha < 0.2f)
        client->hurt_alpha = 0.2f;
    if (client->hurt_alpha > 0.6f)
        client->hurt_alpha = 0.6f;

    // Health loss tints red, armor white and power armor green, each by its share. Half health and
    // half armor give (1, 0.5, 0.5).
    const float pa = static_cast<float>(client->hit_power_armor) / real;
    const float a = static_cast<float>(client->hit_armor) / real;
    const float h = static_cast<float>(client->hit_health) / real;
    VectorSet(client->hurt_colour, a + h, pa + a, a);

    float kick = static_cast<float>(std::abs(client->hit_knockback));
    if (kick != 0.0f && ent->health > 0) {
        // Knockback as a percentage of remaining health, so the weak are shaken harder: 20 at 50
        // health gives 40. The result is held between half of count and 50. Health is known to be
        // positive here, so the division is sound.
        kick = kick * 100.0f / static_cast<float>(ent->health);
        if (kick < static_cast<float>(count) * 0.5f)
            kick = static_cast<float>(count) * 0.5f;
        if (kick > 50.0f)
            kick = 50.0f;
        vec3_t v;
        VectorSubtract(client->hit_from, ent->shared.s.origin, v);
        VectorNormalize(v);
        // The vector points from the player to where the hit came from. A hit from the side
        // becomes roll and one from ahead becomes pitch: a kick of 40 from straight ahead gives a
        // pitch of -12.
        client->hurt_roll = kick * DotProduct(v, right) * 0.3f;
        client->hurt_pitch = kick * -DotProduct(v, forward) * 0.3f;
        client->hurt_until = level.time + 0.5f;
    }

    client->hit_health = 0;
    client->hit_armor = 0;
    client->hit_power_armor = 0;
    client->hit_knockback = 0;
}

// Landing dip and hurt kick are stored at full strength with an end time. Each frame they are
// scaled by the share of time left, 1 at the start and 0 at the end.
void G_ViewOffset() {
    Edict *ent = current_player;
    GameClient *client = current_client;
    PlayerState &ps = client->shared.ps;
    float landing = (client->landing_until - level.time) / 0.3f;
    if (landing < 0.0f)
        landing = 0.0f;

    if (ent->dead_state) {
        VectorClear(ps.kick_angles);
        VectorSet(ps.view_angles, -15.0f, client->death_yaw, 40.0f);
    } else {
        VectorCopy(client->recoil_angles, ps.kick_angles);
        float hurt = (client->hurt_until - level.time) / 0.5f;
        if (hurt < 0.0f) {
            hurt = 0.0f;
            client->hurt_pitch = 0.0f;
            client->hurt_roll = 0.0f;
        }
        ps.kick_angles[PITCH] += hurt * client->hurt_pitch;
        ps.kick_angles[ROLL] += hurt * client->hurt_roll;
        ps.kick_angles[PITCH] += landing * client->landing_dip;
        ps.kick_angles[PITCH] += DotProduct(ent->velocity, forward) * (run_pitch ? run_pitch->value : 0.0f);
        ps.kick_angles[ROLL] += DotProduct(ent->velocity, right) * (run_roll ? run_roll->value : 0.0f);
    }

    // The eye starts at view height and sinks by 0.4 of the dip, so the largest dip of 40 lowers
    // it 16 units at first. The limits below keep the eye close to the body however recoil and dip
    // add up.
    vec3_t offset = {0.0f, 0.0f, static_cast<float>(ent->view_height)};
    offset[2] -= landing * client->landing_dip * 0.4f;
    VectorAdd(offset, client->recoil_offset, offset);
    for (int i = 0; i < 2; i++) {
        if (offset[i] < -14.0f)
            offset[i] = -14.0f;
        else if (offset[i] > 14.0f)
            offset[i] = 14.0f;
    }
    if (offset[2] < -22.0f)
        offset[2] = -22.0f;
    else if (offset[2] > 30.0f)
        offset[2] = 30.0f;
    VectorCopy(offset, ps.view_offset);
}

// One row for each tinting power-up; the member pointer lets a single loop read the different end
// times.
struct PowerupLook {
    float GameClient::*until;
    const char *warning;
    float colour[4];
};

// In the order the first running one is chosen.
constexpr PowerupLook powerup_looks[] = {
    {&GameClient::quad_until, "sound/items/damage2.wav", {0.0f, 0.0f, 1.0f, 0.08f}},
    {&GameClient::invincible_until, "sound/items/protect2.wav", {1.0f, 1.0f, 0.0f, 0.08f}},
    {&GameClient::enviro_until, "sound/items/airout.wav", {0.0f, 1.0f, 0.0f, 0.08f}},
    {&GameClient::breather_until, "sound/items/airout.wav", {0.4f, 1.0f, 0.4f, 0.04f}},
};

// Frames left of a power-up is shown while more than the warning's, then blinks.
bool G_PowerupShows(int left) { return left > POWERUP_WARNING_FRAMES || (left & 4); }

void G_ScreenBlend() {
    Edict *ent = current_player;
    GameClient *client = current_client;
    PlayerState &ps = client->shared.ps;
    for (float &c : ps.blend)
        c = 0.0f;

    // Uses the view offset computed just before, so the tint follows the eye and not the feet.
    vec3_t eye;
    VectorAdd(ent->shared.s.origin, ps.view_offset, eye);
    const int contents = GI_PointContents(eye);
    if (contents & CONTENTS_LAVA_BIT)
        G_AddBlend(1.0f, 0.3f, 0.0f, 0.6f, ps.blend);
    else if (contents & CONTENTS_SLIME_BIT)
        G_AddBlend(0.0f, 0.1f, 0.05f, 0.6f, ps.blend);

    for (const PowerupLook &look : powerup_looks) {
        const float until = client->*look.until;
        if (!G_Below(level.framenum, until))
            continue;
        const int left = Zv_TruncToInt(until - static_cast<float>(level.framenum));
        // An exact match, so the warning sounds on one frame and not on all of the last 30.
        if (left == POWERUP_WARNING_FRAMES)
            G_PlaySound(ent, CHAN_ITEM, look.warning, ATTN_IDLE);
        // In the final stretch bit 4 of the count makes the blink: shown at 30 to 28 frames left,
        // hidden at 27 to 24, shown at 23 to 20, and so on.
        if (G_PowerupShows(left))
            G_AddBlend(look.colour[0], look.colour[1], look.colour[2], look.colour[3], ps.blend);
        // Only the first running power-up in table order tints the screen or gives its warning
        // here.
        break;
    }

    if (client->hurt_alpha > 0.0f)
        G_AddBlend(client->hurt_colour[0], client->hurt_colour[1], client->hurt_colour[2], client->hurt_alpha,
                   ps.blend);
    if (client->pickup_alpha > 0.0f)
        G_AddBlend(0.85f, 0.7f, 0.3f, client->pickup_alpha, ps.blend);

    // Faded after blending, so a new hit is seen at full strength for one frame. The strongest
    // hurt tint, 0.6, is gone after about ten.
    client->hurt_alpha -= 0.06f;
    if (client->hurt_alpha < 0.0f)
        client->hurt_alpha = 0.0f;
    client->pickup_alpha -= 0.1f;
    if (client->pickup_alpha < 0.0f)
        client->pickup_alpha = 0.0f;
}

void G_PlayerEffects() {
    Edict *ent = current_player;
    GameClient *client = current_client;
    EntityState &s = ent->shared.s;
    // Rebuilt from nothing each frame, so an effect ends by not being set again. The dead are left
    // with none.
    s.effects = 0;
    s.render_flags = 0;
    if (ent->health <= 0 || level.intermission_time != 0.0f)
        return;

    if (ent->power_armor_time > level.time) {
        const int type = G_PowerArmorType(ent);
        if (type == 1)
            s.effects |= 0x100;
        else if (type == 2)
            s.render_flags |= 0x80;
    }
    CTFSetCarrierEffects(ent);
    if (G_Below(level.framenum, client->quad_until) &&
        G_PowerupShows(Zv_TruncToInt(client->quad_until - static_cast<float>(level.framenum))))
        CTFSetTeamEffects(ent, 0x400);
    if (G_Below(level.framenum, client->invincible_until) &&
        G_PowerupShows(Zv_TruncToInt(client->invincible_until - static_cast<float>(level.framenum))))
        CTFSetTeamEffects(ent, 0x800);
    if (G_Below(level.framenum, client->shell_until))
        s.effects |= 0x10000;
    if (ent->flags & FL_GODMODE)
        s.render_flags |= 0x1c0;
}

void G_PlayerSound() {
    Edict *ent = current_player;
    GameClient *client = current_client;
    ClientLevelData &data = client->level_data;
    if (data.help_seen != game.help_changed) {
        data.help_seen = game.help_changed;
        data.help_blink = 1;
    }
    // help_blink counts the reminders: one on each frame number divisible by 64, three in all, and
    // then it rests at 4 until game.help_changed differs again.
    if (data.help_blink >= 1 && data.help_blink <= 3 && (level.framenum & 63) == 0) {
        G_PlaySound(ent, CHAN_VOICE, "sound/misc/pc_up.wav", ATTN_STATIC);
        data.help_blink++;
    }
    if (ent->water_level && (ent->water_type & (CONTENTS_LAVA_BIT | CONTENTS_SLIME_BIT)))
        ent->shared.s.sound = GI_SoundIndex("sound/player/fry.wav");
    else
        ent->shared.s.sound = client->weapon_loop_sound;
}

// No stride is timed here: the event is requested on every frame in which the conditions hold.
void G_MovementEvents() {
    Edict *ent = current_player;
    if (ent->dead_state || ent->health <= 0)
        return;
    if (ent->ground_entity && horizontal_speed > 225.0f && ent->water_level == 0)
        G_FootstepEvent();
    else if (ent->water_level == 1 || ent->water_level == 2)
        G_AddEntityEvent(ent, EVENT_FOOTSTEP, FOOTSTEP_WADE, 0);
}

// Ground within reach below: a box trace that lands on a floor or starts in solid.
bool G_GroundBelow(Edict *ent, float distance) {
    vec3_t end;
    VectorCopy(ent->shared.s.origin, end);
    end[2] -= distance;
    TraceResult tr;
    GI_Trace(&tr, ent->shared.s.origin, ent->shared.mins, ent->shared.maxs, end, ent, MASK_PLAYERSOLID);
    // The normal limit of 0.7 accepts slopes up to about 45 degrees.
    return tr.startsolid || (tr.fraction < 1.0f && tr.plane.normal[2] >= GROUND_NORMAL);
}

// The order of the tests is the priority: crouching beats swimming, then jumping, running and
// walking. Among directions forward wins over back, right and left, so a diagonal run forward uses
// the forward animation.
int G_LegsAnimation(const GameClient *client) {
    const int f = client->move_flags;
    const bool moving = (f & (MOVE_MOVING | MOVE_RUNNING)) != 0;
    if ((f & MOVE_CROUCHED) && moving)
        return 14;
    if (f & MOVE_CROUCHED)
        return 24;
    if ((f & MOVE_SWIMMING) && (f & MOVE_FORWARD))
        return 18;
    if (f & MOVE_SWIMMING)
        return 28;
    if (client->anim_jumping)
        return client->jump_style == 1 ? 19 : client->jump_style == 2 ? 26 : 21;
    if (f & MOVE_RUNNING)
        return (f & MOVE_FORWARD) ? 16 : (f & MOVE_BACK) ? 17 : (f & MOVE_RIGHT) ? 33 : (f & MOVE_LEFT) ? 32 : 15;
    if (f & MOVE_MOVING)
        return (f & MOVE_FORWARD) ? 15 : (f & MOVE_BACK) ? 29 : (f & MOVE_RIGHT) ? 31 : (f & MOVE_LEFT) ? 30 : 15;
    return 23;
}

int G_TorsoAnimation(const GameClient *client) {
    const int f = client->move_flags;
    if ((f & MOVE_CROUCHED) && (f & (MOVE_MOVING | MOVE_RUNNING)))
        return 42;
    if (f & MOVE_CROUCHED)
        return 41;
    if (f & MOVE_SWIMMING)
        return 35;
    if (client->anim_jumping || (f & MOVE_RUNNING))
        return 34;
    return 12;
}

// Marks the jump state as applied, so that G_SetPlayerAnimation does not choose again until
// something changes. Parts locked by a higher rank keep what they have.
void G_ChooseAnimations(GameClient *client) {
    client->anim_jump_applied = 1;
    const int chosen[3] = {G_LegsAnimation(client), G_TorsoAnimation(client), 0};
    for (int i = 0; i < 3; i++)
        if (client->anim_rank[i] < ANIM_LOCKED_RANK)
            client->anim[i] = chosen[i];
}

}  // namespace

// Lays a new colour over the blend so far. Adding 0.3 over 0.6 gives 0.6 + 0.4 * 0.3 = 0.72, and
// the old colour keeps 0.6 / 0.72, about 83 percent. Returning on zero alpha avoids dividing 0 by
// 0 on an empty blend.
void G_AddBlend(float r, float g, float b, float a, vec4_t blend) {
    if (a <= 0.0f)
        return;
    const float a2 = blend[3] + (1.0f - blend[3]) * a;
    const float w = blend[3] / a2;
    blend[0] = blend[0] * w + r * (1.0f - w);
    blend[1] = blend[1] * w + g * (1.0f - w);
    blend[2] = blend[2] * w + b * (1.0f - w);
    blend[3] = a2;
}

// Builds the path from the part of the skin before the slash: "male/grunt" with "*gasp.ogg" gives
// "sounds/players/male/gasp.ogg". The result lives in a static buffer that the next successful
// call overwrites, so use it at once.
const char *G_PlayerSoundPath(const Edict *ent, const char *name) {
    static char path[64];
    if (!name || name[0] != '*' || !ent->shared.client)
        return nullptr;
    char model[MAX_INFO_VALUE];
    Zv_strncpyz(model, Info_ValueForKey(G_ClientOf(ent)->lasting.userinfo, "skin"), sizeof model);
    if (char *slash = std::strchr(model, '/'))
        *slash = '\0';
    // Cut to fit: the skin is the player's own text.
    if (std::snprintf(path, sizeof path, "sounds/players/%s/%s", model, name + 1) < 0)
        path[0] = '\0';
    return path;
}

// Leans in proportion to sideways speed until sv_rollspeed, then holds at sv_rollangle. With an
// angle of 2 and a speed of 200, moving sideways at 100 gives 1. A speed of 0 goes straight to the
// full angle and never reaches the division.
float G_ViewRoll(const vec3_t velocity, const vec3_t side_dir) {
    const float side = DotProduct(velocity, side_dir);
    const float value = sv_rollangle ? sv_rollangle->value : 0.0f;
    const float speed = sv_rollspeed ? sv_rollspeed->value : 0.0f;
    const float magnitude = std::fabs(side);
    const float roll = magnitude < speed ? magnitude * value / speed : value;
    return side < 0.0f ? -roll : roll;
}

void G_SetPlayerAnimation(Edict *ent) {
    GameClient *client = G_ClientOf(ent);
    if (!client || ent->shared.s.model_index != PLAYER_MODEL_INDEX || (ent->shared.svflags & SVF_NOCLIENT))
        return;

    bool ground_near = false;
    bool ground_checked = false;
    // Traces on first use and remembers the answer, so a call makes this probe at most once, and
    // not at all for a player on the ground.
    auto ground_within = [&]() {
        if (!ground_checked) {
            ground_near = G_GroundBelow(ent, GROUND_PROBE_DISTANCE);
            ground_checked = true;
        }
        return ground_near;
    };

    // In shallower water the player swims only with no ground underfoot or within the probe
    // distance. The flag is only ever set here, never cleared.
    const bool swimming =
        ent->water_level == 3 || (ent->water_level && !ent->ground_entity && !ground_within());
    if (swimming)
        client->move_flags |= MOVE_SWIMMING;

    bool recompute = false;
    if (client->anim_jumping) {
        if (ent->ground_entity || swimming) {
            client->anim_jumping = 0;
            // Clearing this forces a new choice of animation further down, unless the player is
            // swimming, where a change in the move flags has to trigger it.
            client->anim_jump_applied = 0;
        }
    } else if (!ent->ground_entity && !swimming && !ground_within()) {
        // Walked off a ledge: the fall looks like a jump.
        client->jump_style = 0;
        client->anim_jumping = 1;
        recompute = true;
    }

    // Starts the landing pose early. The stored velocity is in sixteenths, so -80 means falling at
    // 5 units per second, and the probe reaches as far as the fall goes in 0.4 seconds: 200 units
    // at 500 per second. anim_landing keeps this from being repeated during the same jump.
    if (client->anim_jumping && client->anim_rank[0] <= 3 && client->shared.ps.move.velocity[2] <= -80 &&
        !client->anim_landing) {
        vec3_t end;
        VectorCopy(ent->shared.s.origin, end);
        end[2] += static_cast<float>(client->shared.ps.move.velocity[2]) * 0.0625f * 0.4f;
        TraceResult tr;
        GI_Trace(&tr, ent->shared.s.origin, ent->shared.mins, ent->shared.maxs, end, ent, MASK_PLAYERSOLID);
        if (tr.startsolid || (tr.fraction < 1.0f && tr.plane.normal[2] >= GROUND_NORMAL)) {
            client->anim[0] = client->jump_style == 1 ? 20 : client->jump_style == 2 ? 27 : 22;
            client->anim_landing = 1;
        }
    }

    if (!client->anim_jump_applied && !swimming) {
        client->anim_landing = 0;
        recompute = true;
    } else if (client->move_flags != client->old_move_flags) {
        recompute = true;
    }
    if (recompute)
        G_ChooseAnimations(client);

    // Packs the parts into one number: 6 bits for the legs, 6 for the torso, 4 for the third. Legs
    // 16 and torso 34 give 16 + 34 * 64 = 2192.
    ent->shared.s.frame = (client->anim[0] & 63) | (client->anim[1] & 63) << 6 | (client->anim[2] & 15) << 12;
    client->old_move_flags = client->move_flags;
}

void G_ClientEndFrame(Edict *ent) {
    GameClient *client = G_ClientOf(ent);
    if (!client)
        return;
    current_player = ent;
    current_client = client;
    PlayerState &ps = client->shared.ps;

    for (int i = 0; i < 3; i++) {
        // Movement state holds sixteenths of a unit, truncated toward zero: 10.99 becomes 175.
        ps.move.origin[i] = Zv_TruncToInt(static_cast<double>(ent->shared.s.origin[i]) * 16.0);
        ps.move.velocity[i] = Zv_TruncToInt(static_cast<double>(ent->velocity[i]) * 16.0);
    }

    vec3_t below;
    VectorCopy(ent->shared.s.origin, below);
    int mask = MASK_PLAYERSOLID;
    // The dead and the airborne are tested where they are. A player on the ground is swept a
    // quarter unit down, so that the trace meets the floor and reports its surface.
    if (ent->dead_state)
        mask = MASK_DEADSOLID;
    else if (ent->ground_entity)
        below[2] -= 0.25f;
    GI_Trace(&ground_trace, ent->shared.s.origin, ent->shared.mins, ent->shared.maxs, below, ent, mask);

    // During intermission only the HUD is updated. Leaving here also skips the saving of velocity
    // and the clearing of recoil at the end.
    if (level.intermission_time != 0.0f) {
        ps.blend[3] = 0.0f;
        ps.fov = 90.0f;
        G_UpdateHudStats(ent);
        return;
    }

    // Must come before the helpers: the kick, the view offset and the body roll all project onto
    // these axes.
    AngleVectors(client->aim_angles, forward, right, up);
    G_WaterEffects();

    const float pitch = client->aim_angles[PITCH];
    // Angles above 180 are taken as negative, then the body tilts by a third of the aim: 350
    // becomes -10 and then about -3.3.
    ent->shared.s.angles[PITCH] = (pitch > 180.0f ? pitch - 360.0f : pitch) / 3.0f;
    ent->shared.s.angles[YAW] = client->aim_angles[YAW];
    ent->shared.s.angles[ROLL] = G_ViewRoll(ent->velocity, right) * 4.0f;
    horizontal_speed = std::sqrt(ent->velocity[0] * ent->velocity[0] + ent->velocity[1] * ent->velocity[1]);

    G_LandingImpact();
    G_HurtFeedback();
    G_ViewOffset();
    G_ScreenBlend();

    if (!client->chased_player)
        G_UpdateHudStats(ent);

    // Only the first follower gets this player's view in a frame.
    int slots = G_CvarInt(sv_maxclients);
    // The cvar may ask for more slots than the game was set up with. Players start at entity 1.
    if (slots > game.maxclients)
        slots = game.maxclients;
    for (int n = 1; n <= slots; n++) {
        Edict *other = &game.edicts[n];
        if (!other->shared.inuse || !other->shared.client || G_ClientOf(other)->chased_player != ent)
            continue;
        GameClient *follower = G_ClientOf(other);
        PlayerState &fps = follower->shared.ps;
        std::memcpy(fps.stats, ps.stats, sizeof fps.stats);
        // Set after the copy, which would otherwise overwrite it with the followed player's own
        // value.
        fps.stats[STAT_LAYOUTS] = 1;
        std::memcpy(fps.weapon_counts, ps.weapon_counts, sizeof fps.weapon_counts);
        std::memcpy(fps.ammo_counts, ps.ammo_counts, sizeof fps.ammo_counts);
        // Only a first-person follower takes over the eye, kick and tint; others receive just the
        // HUD numbers.
        if (follower->chase_first_person) {
            VectorCopy(ps.view_offset, fps.view_offset);
            VectorCopy(ps.view_angles, fps.view_angles);
            VectorCopy(ps.kick_angles, fps.kick_angles);
            VectorCopy(ps.extra_offset, fps.extra_offset);
            std::memcpy(fps.blend, ps.blend, sizeof fps.blend);
            other->view_height = ent->view_height;
        }
        break;
    }

    G_MovementEvents();
    G_PlayerEffects();
    G_PlayerSound();
    G_SetPlayerAnimation(ent);

    // Saved last, once G_LandingImpact has used the old value. Recoil has gone into the view by
    // now and is cleared, so it lasts one frame unless set again.
    VectorCopy(ent->velocity, client->prev_velocity);
    VectorCopy(ps.view_angles, client->prev_view_angles);
    VectorClear(client->recoil_angles);
    VectorClear(client->recoil_offset);

    // An open layout is sent again every 32 frames. A menu sent this way counts as up to date, so
    // its dirty mark is cleared.
    if (level.framenum % 32 == 0 && client->show_layout) {
        if (client->menu) {
            if (const char *layout = Menu_BuildLayout(ent))
                GI_Layout(ent, layout);
            client->menu_dirty = 0;
            client->menu_time = level.time;
        } else {
            G_SendScoreboard(ent);
        }
    }
}
