// The item table and its lookups, and the life of item entities: spawn,
// landing, touch, respawn and drops, with every pickup, use and drop
// handler but those of the flags and techs. An item's index is its row; row
// 0 is never an item and the all-zero last row ends the table.

#include <cstdint>
#include <cstring>

#include "game/g_local.h"

namespace {

// The first number is what a player without armor receives and the second is the ceiling when
// armor is combined; the third is the protection G_PickupArmor compares.
ArmorInfo green_armor_info = {50, 100, 0.33f, 0.33f, 1, 0};
ArmorInfo yellow_armor_info = {100, 150, 0.66f, 0.66f, 2, 0};
// Base and ceiling are equal, so picking up red over weaker armor gives exactly 200 whatever was
// salvaged.
ArmorInfo red_armor_info = {200, 200, 0.75f, 0.75f, 3, 0};

constexpr const char *kWeaponPickup = "sounds/items/weapon_pickup.ogg";
constexpr const char *kAmmoPickup = "sounds/items/ammo_pickup.ogg";
constexpr const char *kItemPickup = "sound/items/pkup.wav";

}  // namespace

// classname, pickup, use, drop, weapon_think, pickup_sound, world models,
// world model effects, view model, icon, pickup name, quantity, ammo,
// flags, weapon number, armor info, tag, precaches.
Item item_table[NUM_ITEM_TABLE_ROWS] = {
    {},
    {"item_armor_ga", G_PickupArmor, nullptr, nullptr, nullptr, "sounds/items/armor_green.ogg",
     {"models/items/armor/ga/ga.md3", nullptr, nullptr}, 3, nullptr, "gfx/hud/icons/armor/ga", "Green Armor", 0,
     nullptr, ITEM_ARMOR, 0, &green_armor_info, 1, nullptr},
    {"item_armor_ya", G_PickupArmor, nullptr, nullptr, nullptr, "sounds/items/armor_yellow.ogg",
     {"models/items/armor/ya/ya.md3", nullptr, nullptr}, 3, nullptr, "gfx/hud/icons/armor/ya", "Yellow Armor", 0,
     nullptr, ITEM_ARMOR, 0, &yellow_armor_info, 2, nullptr},
    {"item_armor_ra", G_PickupArmor, nullptr, nullptr, nullptr, "sounds/items/armor_red.ogg",
     {"models/items/armor/ra/ra.md3", nullptr, nullptr}, 3, nullptr, "gfx/hud/icons/armor/ra", "Red Armor", 0,
     nullptr, ITEM_ARMOR, 0, &red_armor_info, 3, nullptr},
    {"item_armor_shard", G_PickupArmor, nullptr, nullptr, nullptr, "sounds/items/armor_shard.ogg",
     {"models/items/armor/shard/shard.md3", nullptr, nullptr}, 3, nullptr, nullptr, "Armor Shard", 0, nullptr,
     ITEM_ARMOR, 0, nullptr, 4, nullptr},
    {"item_power_screen", G_PickupPowerArmor, G_UsePowerArmor, G_DropPowerArmor, nullptr, "sound/misc/ar3_pkup.wav",
     {"models/items/armor/screen/tris.md2", nullptr, nullptr}, 3, nullptr, "pics/i_powerscreen", "Power Screen", 60,
     nullptr, ITEM_ARMOR, 0, nullptr, 0, nullptr},
    {"item_power_shield", G_PickupPowerArmor, G_UsePowerArmor, G_DropPowerArmor, nullptr, "sound/misc/ar3_pkup.wav",
     {"models/items/armor/shield/tris.md2", nullptr, nullptr}, 3, nullptr, "i_powershield", "Power Shield", 60,
     nullptr, ITEM_ARMOR, 0, nullptr, 0, "sound/misc/power2.wav sound/misc/power1.wav"},

    {"weapon_gunblade", nullptr, G_UseWeapon, nullptr, G_Think_Gunblade, kWeaponPickup, {nullptr, nullptr, nullptr},
     0, "models/v_weapons/blade/v_blade.md3", "gfx/hud/icons/weapon/blade", "Gunblade", 1, "Bullets",
     ITEM_WEAPON | ITEM_MARK8, 1, nullptr, 101, kWeaponPickup},
    {"weapon_shockwave", G_PickupWeapon, G_UseWeapon, G_DropWeapon, G_Think_Shockwave, kWeaponPickup,
     {nullptr, nullptr, nullptr}, 3, "models/v_weapons/spawngun/v_spawngun.md3", "gfx/hud/icons/weapon/spawn",
     "Shockwave", 1, "Waves", ITEM_WEAPON | ITEM_MARK8, 2, nullptr, 102, nullptr},
    {"weapon_riotgun", G_PickupWeapon, G_UseWeapon, G_DropWeapon, G_Think_Riotgun, kWeaponPickup,
     {"models/w_weapons/riotgun/w_riotgun.md3", nullptr, nullptr}, 3, "models/v_weapons/riotgun/v_riotgun.md3",
     "gfx/hud/icons/weapon/riot", "Riotgun", 1, "Shells", ITEM_WEAPON | ITEM_MARK8, 3, nullptr, 103, nullptr},
    {"weapon_grenadelauncher", G_PickupWeapon, G_UseWeapon, G_DropWeapon, G_Think_GrenadeLauncher, kWeaponPickup,
     {"models/w_weapons/glauncher/w_glauncher.md3", nullptr, nullptr}, 3,
     "models/v_weapons/glauncher/v_glauncher.md3", "gfx/hud/icons/weapon/grenade", "Grenade Launcher", 1,
     "Grenades", ITEM_WEAPON | ITEM_MARK8, 4, nullptr, 104,
     "models/objects/projectile/glauncher/proj_glauncher.md3"},
    {"weapon_rocketlauncher", G_PickupWeapon, G_UseWeapon, G_DropWeapon, G_Think_RocketLauncher, kWeaponPickup,
     {"models/w_weapons/rlauncher/w_rlauncher.md3", nullptr, nullptr}, 3,
     "models/v_weapons/rlauncher/v_rlauncher.md3", "gfx/hud/icons/weapon/rocket", "Rocket Launcher", 1, "Rockets",
     ITEM_WEAPON | ITEM_MARK8, 5, nullptr, 105, "models/objects/projectile/rlauncher/proj_rlauncher.md3"},
    {"weapon_plasmagun", G_PickupWeapon, G_UseWeapon, G_DropWeapon, G_Think_Plasmagun, kWeaponPickup,
     {"models/w_weapons/plasmagun/w_plasmagun.md3", nullptr, nullptr}, 3,
     "models/v_weapons/plasmagun/v_plasmagun.md3", "gfx/hud/icons/weapon/plasma", "Plasmagun", 1, "Plasma",
     ITEM_WEAPON | ITEM_MARK8, 6, nullptr, 106, "models/objects/projectile/plasmagun/proj_plasmagun2.md3"},
    {"weapon_electrobolt", G_PickupWeapon, G_UseWeapon, G_DropWeapon, G_Think_Electrobolt, kWeaponPickup,
     {"models/w_weapons/electrobolt/w_electrobolt.md3", nullptr, nullptr}, 3,
     "models/v_weapons/electrobolt/v_electrobolt.md3", "gfx/hud/icons/weapon/electro", "Electrobolt", 1, "Bolts",
     ITEM_WEAPON | ITEM_MARK8, 7, nullptr, 107, "models/objects/projectile/electrobolt/proj_electrobolt.md3"},
    {"weapon_lasergun", G_PickupWeapon, G_UseWeapon, G_DropWeapon, G_Think_Lasergun, kWeaponPickup,
     {"models/w_weapons/lasergun/w_lasergun.md3", nullptr, nullptr}, 3,
     "models/v_weapons/electrobolt/v_electrobolt.md3", "gfx/hud/icons/weapon/electro", "Lasergun", 1, "Lasers",
     ITEM_WEAPON | ITEM_MARK8, 8, nullptr, 108, "models/objects/projectile/electrobolt/proj_electrobolt.md3"},

    {"ammo_gunblade", G_PickupAmmo, nullptr, G_DropAmmo, nullptr, kAmmoPickup,
     {"models/items/ammo/gunblade/am_gunblade.md3", nullptr, nullptr}, 3, nullptr, "gfx/hud/icons/weapon/blade",
     "Bullets", 50, nullptr, ITEM_AMMO, 0, nullptr, 0, kAmmoPickup},
    {"ammo_shockwave", G_PickupAmmo, nullptr, G_DropAmmo, nullptr, kAmmoPickup,
     {"models/items/ammo/shockwave/am_shockwave.md3", nullptr, nullptr}, 3, nullptr, "gfx/hud/icons/weapon/spawn",
     "Waves", 50, nullptr, ITEM_AMMO, 0, nullptr, 1, nullptr},
    {"ammo_riotgun", G_PickupAmmo, nullptr, G_DropAmmo, nullptr, kAmmoPickup,
     {"models/items/ammo/riotgun/am_riotgun.md3", nullptr, nullptr}, 3, nullptr, "gfx/hud/icons/weapon/riot",
     "Shells", 10, nullptr, ITEM_AMMO, 0, nullptr, 2, nullptr},
    {"ammo_grenadelauncher", G_PickupAmmo, nullptr, G_DropAmmo, nullptr, kAmmoPickup,
     {"models/items/ammo/glauncher/am_glauncher.md3", nullptr, nullptr}, 3, "models/weapons/v_handgr/tris.md2",
     "gfx/hud/icons/weapon/grenade", "Grenades", 5, nullptr, ITEM_AMMO, 0, nullptr, 3,
     "sound/weapons/hgrent1a.wav sound/weapons/hgrena1b.wav sound/weapons/hgrenc1b.wav sound/weapons/hgrenb1a.wav "
     "sound/weapons/hgrenb2a.wav "},
    {"ammo_rocketlauncher", G_PickupAmmo, nullptr, G_DropAmmo, nullptr, kAmmoPickup,
     {"models/items/ammo/rlauncher/am_rlauncher.md3", nullptr, nullptr}, 3, nullptr, "gfx/hud/icons/weapon/rocket",
     "Rockets", 5, nullptr, ITEM_AMMO, 0, nullptr, 4, nullptr},
    {"ammo_plasmagun", G_PickupAmmo, nullptr, G_DropAmmo, nullptr, kAmmoPickup,
     {"models/items/ammo/plasmagun/am_plasmagun.md3", nullptr, nullptr}, 3, nullptr, "gfx/hud/icons/weapon/plasma",
     "Plasma", 50, nullptr, ITEM_AMMO, 0, nullptr, 5, nullptr},
    {"ammo_electrobolt", G_PickupAmmo, nullptr, G_DropAmmo, nullptr, kAmmoPickup,
     {"models/items/ammo/electrobolt/am_electrobolt.md3", nullptr, nullptr}, 3, nullptr,
     "gfx/hud/icons/weapon/electro", "Bolts", 10, nullptr, ITEM_AMMO, 0, nullptr, 6, nullptr},
    {"ammo_lasergun", G_PickupAmmo, nullptr, G_DropAmmo, nullptr, kAmmoPickup,
     {"models/items/ammo/electrobolt/am_electrobolt.md3", nullptr, nullptr}, 3, nullptr,
     "gfx/hud/icons/weapon/electro", "Lasers", 10, nullptr, ITEM_AMMO, 0, nullptr, 7, nullptr},

    {"item_quad", G_PickupPowerup, G_UseQuad, G_DropGeneral, nullptr, "sounds/item/qd_pkup.ogg",
     {"models/powerups/instant/quad.md3", "models/powerups/instant/quad_ring.md3", nullptr}, 3, nullptr,
     "icons/quad", "Quad Damage", 60, nullptr, ITEM_POWERUP, 0, nullptr, 0,
     "sound/items/damage.wav sound/items/damage2.wav sound/items/damage3.wav"},
    {"item_invulnerability", G_PickupPowerup, G_UseInvulnerability, G_DropGeneral, nullptr, kItemPickup,
     {"models/items/invulner/tris.md2", nullptr, nullptr}, 3, nullptr, "pics/p_invulnerability", "Invulnerability",
     300, nullptr, ITEM_POWERUP, 0, nullptr, 0,
     "sound/items/protect.wav sound/items/protect2.wav sound/items/protect4.wav"},
    {"item_silencer", G_PickupPowerup, G_UseSilencer, G_DropGeneral, nullptr, kItemPickup,
     {"models/items/silencer/tris.md2", nullptr, nullptr}, 3, nullptr, "pics/p_silencer", "Silencer", 60, nullptr,
     ITEM_POWERUP, 0, nullptr, 0, nullptr},
    {"item_breather", G_PickupPowerup, G_UseBreather, G_DropGeneral, nullptr, kItemPickup,
     {"models/items/breather/tris.md2", nullptr, nullptr}, 3, nullptr, "pics/p_rebreather", "Rebreather", 60,
     nullptr, ITEM_POWERUP | ITEM_MARK8, 0, nullptr, 0, "sound/items/airout.wav"},
    {"item_enviro", G_PickupPowerup, G_UseEnviro, G_DropGeneral, nullptr, kItemPickup,
     {"models/powerups/instant/enviro.md3", "models/powerups/instant/enviro_ring.md3", nullptr}, 3, nullptr,
     "icons/envirosuit", "Battle Suit", 60, nullptr, ITEM_POWERUP | ITEM_MARK8, 0, nullptr, 0,
     "sound/items/airout.wav"},
    {"item_ancient_head", G_PickupAncientHead, nullptr, nullptr, nullptr, kItemPickup,
     {"models/items/c_head/tris.md2", nullptr, nullptr}, 3, nullptr, "pics/i_fixme", "Ancient Head", 60, nullptr, 0,
     0, nullptr, 0, nullptr},
    {"holdable_medkit", G_PickupMedkit, nullptr, nullptr, nullptr, "sound/items/use_medkit.wav",
     {"models/powerups/holdable/medkit.md3", nullptr, nullptr}, 3, nullptr, "icons/medkit", "Medkit", 60, nullptr, 0,
     0, nullptr, 0, nullptr},
    {"item_pack", G_PickupPack, nullptr, nullptr, nullptr, kAmmoPickup, {"models/items/pack/tris.md2", nullptr, nullptr},
     3, nullptr, "pics/i_pack", "Ammo Pack", 180, nullptr, 0, 0, nullptr, 0, nullptr},

    {"item_health_small", G_PickupHealth, nullptr, nullptr, nullptr, "sounds/items/health_5.ogg",
     {"models/items/health/small/small_health.md3", nullptr, nullptr}, 3, nullptr, "gfx/hud/icons/health/5",
     "5 Health", 0, nullptr, ITEM_HEALTH, 0, nullptr, 0, "sounds/items/health_5.ogg"},
    {"item_health_medium", G_PickupHealth, nullptr, nullptr, nullptr, "sounds/items/health_25.ogg",
     {"models/items/health/medium/medium_health.md3", nullptr, nullptr}, 3, nullptr, "gfx/hud/icons/health/25",
     "25 Health", 0, nullptr, ITEM_HEALTH, 0, nullptr, 0, "sounds/items/health_25.ogg"},
    {"item_health_large", G_PickupHealth, nullptr, nullptr, nullptr, "sounds/items/health_50.ogg",
     {"models/items/health/large/large_health.md3", nullptr, nullptr}, 3, nullptr, "gfx/hud/icons/health/50",
     "50 Health", 0, nullptr, ITEM_HEALTH, 0, nullptr, 0, "sounds/items/health_50.ogg"},
    {"item_health_mega", G_PickupHealth, nullptr, nullptr, nullptr, "sounds/items/health_100.ogg",
     {"models/items/health/mega/mega_health.md3", nullptr, nullptr}, 3, nullptr, "gfx/hud/icons/health/100",
     "Mega Health", 0, nullptr, ITEM_HEALTH, 0, nullptr, 0, "sounds/items/health_100.ogg"},

    {"team_CTF_redflag", CTFPickupFlag, nullptr, CTFRefuseFlagDrop, nullptr, nullptr,
     {"models/flags/r_flag.md3", nullptr, nullptr}, 0x1003, nullptr, "icons/iconf_red1", "Red Flag", 0, nullptr,
     ITEM_FLAG, 0, nullptr, 0, "sound/ctf/flagcap.wav"},
    {"team_CTF_blueflag", CTFPickupFlag, nullptr, CTFRefuseFlagDrop, nullptr, nullptr,
     {"models/flags/b_flag.md3", nullptr, nullptr}, 0x2003, nullptr, "icons/iconf_blu1", "Blue Flag", 0, nullptr,
     ITEM_FLAG, 0, nullptr, 0, "sound/ctf/flagcap.wav"},

    {"item_tech1", CTFPickupTech, nullptr, CTFDropTech, nullptr, kItemPickup,
     {"models/ctf/resistance/tris.md2", nullptr, nullptr}, 3, nullptr, "pics/tech1", "Disruptor Shield", 0, nullptr,
     ITEM_TECH, 0, nullptr, 0, "sound/ctf/tech1.wav"},
    {"item_tech2", CTFPickupTech, nullptr, CTFDropTech, nullptr, kItemPickup,
     {"models/ctf/strength/tris.md2", nullptr, nullptr}, 3, nullptr, "tech2", "pics/Power Amplifier", 0, nullptr,
     ITEM_TECH, 0, nullptr, 0, "sound/ctf/tech2.wav sound/ctf/tech2x.wav"},
    {"item_tech3", CTFPickupTech, nullptr, CTFDropTech, nullptr, kItemPickup,
     {"models/powerups/instant/haste.md3", "models/powerups/instant/haste_ring.md3", nullptr}, 3, nullptr,
     "icons/haste", "Time Accel", 0, nullptr, ITEM_TECH, 0, nullptr, 0, "sound/ctf/tech3.wav"},
    {"item_tech4", CTFPickupTech, nullptr, CTFDropTech, nullptr, kItemPickup,
     {"models/powerups/instant/regen.md3", "models/powerups/instant/regen_ring.md3", nullptr}, 3, nullptr,
     "icons/regen", "AutoDoc", 0, nullptr, ITEM_TECH, 0, nullptr, 0, "sound/ctf/tech4.wav"},

    {},
};

// Leaves out the closing empty row, so valid indexes run from 1 to num_items - 1. The lookups
// below find nothing until this has run.
void G_CountItems() { game.num_items = NUM_ITEM_TABLE_ROWS - 1; }

// Index 0 and anything out of range give null, so a caller may pass an unchecked number but must
// test the result.
Item *G_ItemByIndex(int index) {
    if (index <= 0 || index >= game.num_items)
        return nullptr;
    return &item_table[index];
}

// Ignores case and returns the first match. Row 0 has no classname, so the null test inside the
// loop passes over it.
Item *G_FindItemByClassname(const char *classname) {
    if (!classname)
        return nullptr;
    for (int i = 0; i < game.num_items; i++)
        if (item_table[i].classname && Zv_stricmp(item_table[i].classname, classname) == 0)
            return &item_table[i];
    return nullptr;
}

// Searches by the displayed name, which is also how a weapon row refers to its ammo: "Shells"
// leads from the Riotgun to ammo_riotgun.
Item *G_FindItem(const char *pickup_name) {
    if (!pickup_name)
        return nullptr;
    for (int i = 0; i < game.num_items; i++)
        if (item_table[i].pickup_name && Zv_stricmp(item_table[i].pickup_name, pickup_name) == 0)
            return &item_table[i];
    return nullptr;
}

// ---------------------------------------------------------------------------
// Item entities: spawn, landing, touch, respawn and drops

int quad_drop_frames;
// These five rows are looked up once by G_PublishItemNames. Until then they are 0, which is never
// an item, so readers test for a value above 0 before indexing the inventory.
int green_armor_index;
int yellow_armor_index;
int red_armor_index;
int power_screen_index;
int power_shield_index;

namespace {

constexpr int ITEM_SUSPENDED = 0x1;
// The high bits share the spawnflags field with ITEM_SUSPENDED and record what happened to the
// entity during play.
constexpr int ITEM_DROPPED = 0x10000;
constexpr int ITEM_DROPPED_AT_DEATH = 0x20000;
// Keeps an item that comes back again and again from firing its targets more than once.
constexpr int ITEM_TARGETS_USED = 0x40000;

// These two bits live in the entity's style field, where G_SpawnItem puts them for the small and
// mega health.
constexpr int HEALTH_IGNORE_MAX = 1;
constexpr int HEALTH_TIMED = 2;

constexpr int DF_NO_HEALTH = 0x1;
constexpr int DF_NO_POWERUPS = 0x2;
constexpr int DF_WEAPONS_STAY = 0x4;
constexpr int DF_INSTANT_ITEMS = 0x10;
constexpr int DF_NO_ARMOR = 0x800;
constexpr int DF_INFINITE_AMMO = 0x2000;

constexpr int EVENT_ITEM_RESPAWN = 1;
constexpr int RF_WEAPON_ITEM = 1024;
constexpr int STAT_PICKUP_ICON = 6;
constexpr int STAT_PICKUP_STRING = 7;
constexpr float DROP_DISTANCE = 128.0f;
// Only pickups worth more than 25 points are held to this ceiling. A small health can still go
// past it, for example from 248 to 253.
constexpr int MAX_HEALTH_PICKUP = 250;
// Counted in server frames of 0.1 seconds, so a power-up lasts 30 seconds per use.
constexpr int POWERUP_FRAMES = 300;

// The weapon rows all carry ITEM_MARK8 as well, so comparing the flags without masking that bit
// would match none of them.
bool G_WeaponRow(const Item *item) { return (item->flags & ~ITEM_MARK8) == ITEM_WEAPON; }

bool G_Dropped(const Edict *ent) { return (ent->spawnflags & (ITEM_DROPPED | ITEM_DROPPED_AT_DEATH)) != 0; }

// Decides whether a taken item is scheduled to come back. It tests ITEM_DROPPED alone, whereas
// G_Dropped also accepts ITEM_DROPPED_AT_DEATH.
bool G_PlacedInDeathmatch(const Edict *ent) { return G_CvarOn(deathmatch) && !(ent->spawnflags & ITEM_DROPPED); }

// A missing model leaves its index untouched. Rows with a ring, such as the Quad Damage, fill the
// second index too.
void G_SetItemModels(Edict *ent, const Item *item) {
    std::int32_t *indexes[3] = {&ent->shared.s.model_index, &ent->shared.s.model_index2,
                                &ent->shared.s.model_index3};
    for (int i = 0; i < 3; i++)
        if (item->world_model[i])
            *indexes[i] = GI_ModelIndex(item->world_model[i]);
}

// The running power-up times are level frame numbers: a fresh one starts
// now, a running one is lengthened.
void G_ExtendPowerup(float &until, int frames) {
    // At frame 1000, an end time of 900 has passed and 300 more frames give 1300, while an end
    // time of 1200 is still running and becomes 1500.
    const float now = static_cast<float>(level.framenum);
    until = now >= until ? now + static_cast<float>(frames) : until + static_cast<float>(frames);
}

// Every use of a held item spends one; the selection moves on when it was the last.
void G_SpendItem(Edict *player, Item *item) {
    GameClient *client = G_ClientOf(player);
    client->lasting.inventory[G_ItemIndex(item)]--;
    G_Inventory_ValidateSelection(player);
}

// Expects a row that G_ArmorIndex returned and that is not 0: anything that is neither green nor
// yellow is taken for red.
const ArmorInfo *G_HeldArmorInfo(int row) {
    if (row == green_armor_index)
        return &green_armor_info;
    if (row == yellow_armor_index)
        return &yellow_armor_info;
    return &red_armor_info;
}

// Meaningful for ammo rows only. Tag 0 is also what health, flags and power-ups carry, so such a
// row would be given the limit of Bullets.
int G_AmmoMaximum(int tag) {
    switch (tag) {
    case 0: return 25;
    case 1: case 2: case 3: case 4: return 5;
    case 5: return 25;
    case 6: return 5;
    case 7: return 40;
    default: return 0;
    }
}

// Keyed by the weapon's tag rather than the ammo's. The Gunblade, tag 101, has no entry and gets
// 0, which G_AddWeaponAmmo takes as having no such rounds.
int G_WeakAmmoMaximum(int tag) {
    switch (tag) {
    case 102: case 103: case 104: case 105: case 107: return 10;
    case 106: return 50;
    case 108: return 80;
    default: return 0;
    }
}

}  // namespace

int G_WeaponWeakMaximum(int tag) { return G_WeakAmmoMaximum(tag); }

// Registers everything an item can show or play, so it is loaded before the item is first seen. A
// weapon brings its ammo along by calling this again for the ammo row.
void PrecacheItem(Item *item) {
    if (!item)
        return;
    if (item->pickup_sound)
        GI_SoundIndex(item->pickup_sound);
    for (const char *model : item->world_model)
        if (model)
            GI_ModelIndex(model);
    if (item->view_model)
        GI_ModelIndex(item->view_model);
    if (item->icon)
        GI_ImageIndex(item->icon);
    if (item->ammo) {
        Item *ammo = G_FindItem(item->ammo);
        // Ammo rows name no ammo of their own, so the recursion stops after one step. The
        // comparison guards against a row that names itself.
        if (ammo && ammo != item)
            PrecacheItem(ammo);
    }
    if (!item->precaches)
        return;
    // Names are split on single blanks; a trailing blank ends the list and
    // an empty name (two blanks) is skipped rather than ending the level.
    for (const char *s = item->precaches; *s;) {
        const char *start = s;
        while (*s && *s != ' ')
            s++;
        const std::size_t len = static_cast<std::size_t>(s - start);
        if (*s)
            s++;
        if (len == 0)
            continue;
        // Five characters is the shortest possible name, one letter, a dot and a three-letter
        // extension. The upper bound leaves room for the terminating zero in the buffer.
        if (len < 5 || len >= MAX_QPATH)
            G_Error("PrecacheItem: %s has bad precache string", item->classname ? item->classname : "(null)");
        char name[MAX_QPATH];
        std::memcpy(name, start, len);
        name[len] = '\0';
        // The last three characters choose the kind of resource: "sound/misc/power2.wav" has 21
        // characters, the extension starts at 18, and "wav" registers a sound. Other extensions
        // are passed over without an error.
        const char *ext = name + len - 3;
        if (!std::strcmp(ext, "md2") || !std::strcmp(ext, "md3") || !std::strcmp(ext, "dpm") || !std::strcmp(ext, "sp2"))
            GI_ModelIndex(name);
        else if (!std::strcmp(ext, "wav") || !std::strcmp(ext, "ogg"))
            GI_SoundIndex(name);
        else if (!std::strcmp(ext, "pcx") || !std::strcmp(ext, "tga") || !std::strcmp(ext, "jpg"))
            GI_ImageIndex(name);
    }
}

// Needs G_CountItems to have run. Each name goes to CS_ITEMS plus its row, the same number
// G_TouchItem puts in the pickup statistic, so both must keep the table's order.
void G_PublishItemNames() {
    for (int row = 0; row < game.num_items; row++)
        GI_ConfigString(CS_ITEMS + row, item_table[row].pickup_name ? item_table[row].pickup_name : "");
    green_armor_index = G_ItemIndex(G_FindItem("Green Armor"));
    yellow_armor_index = G_ItemIndex(G_FindItem("Yellow Armor"));
    red_armor_index = G_ItemIndex(G_FindItem("Red Armor"));
    power_screen_index = G_ItemIndex(G_FindItem("Power Screen"));
    power_shield_index = G_ItemIndex(G_FindItem("Power Shield"));
}

// Makes a placed entity into an item, or frees it when the server settings forbid it, so a caller
// must not assume the entity still exists afterwards. The item itself must not be null.
void G_SpawnItem(Edict *ent, Item *item) {
    PrecacheItem(item);
    if (G_CvarOn(deathmatch)) {
        const int df = G_CvarInt(dmflags);
        // The kind is recognised by its pickup handler, because several items share flags. A new
        // armor or health item with a handler of its own has to be added here to obey the server
        // flags.
        const bool armor = item->pickup == G_PickupArmor || item->pickup == G_PickupPowerArmor;
        const bool health = item->pickup == G_PickupHealth || item->pickup == G_PickupMedkit ||
                            item->pickup == G_PickupAncientHead || item->flags == ITEM_HEALTH;
        if (((df & DF_NO_ARMOR) && armor) || ((df & DF_NO_POWERUPS) && item->pickup == G_PickupPowerup) ||
            ((df & DF_NO_HEALTH) && health) || ((df & DF_INFINITE_AMMO) && item->flags == ITEM_AMMO)) {
            G_FreeEntity(ent);
            return;
        }
    }
    // Flags are removed outside capture the flag, and this also holds when deathmatch is off.
    if (!G_CvarOn(ctf) && (item->flags & ITEM_FLAG)) {
        G_FreeEntity(ent);
        return;
    }

    ent->item = item;
    // Placement is put off by two frames, so entities spawned in the same frame already exist when
    // the item traces for the floor.
    ent->next_think = level.time + 2.0f * FRAMETIME;
    ent->think = (item->flags & ITEM_FLAG) ? CTFFlagSetup : droptofloor;
    ent->shared.s.effects = item->world_model_effects;

    // Amounts follow the entity's classname, not the table, whose health rows have quantity 0. A
    // health entity with another classname would keep the count it already has.
    const char *name = ent->classname ? ent->classname : "";
    if (!std::strcmp(name, "item_health_small")) {
        ent->count = 5;
        ent->style = HEALTH_IGNORE_MAX;
    } else if (!std::strcmp(name, "item_health_medium")) {
        ent->count = 25;
    } else if (!std::strcmp(name, "item_health_large")) {
        ent->count = 50;
    } else if (!std::strcmp(name, "item_health_mega")) {
        ent->count = 100;
        // Mega health may exceed the player's maximum, and in return drains its taker back to it
        // through G_MegaHealthThink.
        ent->style = HEALTH_IGNORE_MAX | HEALTH_TIMED;
    }
}

// Runs as the think that G_SpawnItem scheduled. It gives the item its box, model and touch
// handler, sets it on the floor, and hides it if it belongs to a team.
void droptofloor(Edict *ent) {
    const Item *item = ent->item;
    VectorSet(ent->shared.mins, -15.0f, -15.0f, -15.0f);
    VectorSet(ent->shared.maxs, 15.0f, 15.0f, 64.0f);
    // A model set on the entity takes the place of the whole set from the table, rings included.
    if (ent->model)
        ent->shared.s.model_index = GI_ModelIndex(ent->model);
    else if (item)
        G_SetItemModels(ent, item);
    ent->shared.s.render_flags = item && G_WeaponRow(item) ? RF_WEAPON_ITEM : 0;
    ent->shared.solid = SOLID_TRIGGER;
    ent->movetype = MOVETYPE_TOSS;
    ent->touch = G_TouchItem;

    if (ent->spawnflags & ITEM_SUSPENDED) {
        // The item still uses toss movement, but without gravity it hangs where it was placed.
        ent->gravity_scale = 0.0f;
    } else {
        vec3_t dest;
        VectorCopy(ent->shared.s.origin, dest);
        // If no floor lies within this distance the item is left 128 units lower, and the toss
        // movement carries it on from there.
        dest[2] -= DROP_DISTANCE;
        TraceResult tr;
        GI_Trace(&tr, ent->shared.s.origin, ent->shared.mins, ent->shared.maxs, dest, ent, MASK_SOLID);
        // The box began inside something solid, so there is no usable place for it. The item is
        // reported by name and position, then removed.
        if (tr.startsolid) {
            G_DPrint("droptofloor: %s startsolid at %s\n", ent->classname ? ent->classname : "(null)",
                     VectorToString(ent->shared.s.origin));
            G_FreeEntity(ent);
            return;
        }
        VectorCopy(tr.endpos, ent->shared.s.origin);
    }

    // Of a team of items one shows at a time: the master draws it.
    if (ent->team) {
        // The link to the next member moves from team_chain to chain, which is the list
        // G_ItemRespawnThink walks.
        ent->flags &= ~FL_TEAMSLAVE;
        ent->chain = ent->team_chain;
        ent->team_chain = nullptr;
        ent->shared.svflags |= SVF_NOCLIENT;
        ent->shared.solid = SOLID_NOT;
        if (ent == ent->team_master) {
            // The draw comes one frame later, so members that spawned together have all moved
            // their links and hidden themselves by then.
            ent->next_think = level.time + FRAMETIME;
            ent->think = G_ItemRespawnThink;
        }
    }
    GI_LinkEntity(ent);
}

// The common path of every pickup: the handler in the table decides whether the item is taken and
// changes the player, then this function shows the result, fires the targets and disposes of a
// dropped item.
void G_TouchItem(Edict *ent, Edict *other, Plane *plane, int surface_flags) {
    Item *item = ent->item;
    // Only living players can take items, and nothing is taken while a capture-the-flag match is
    // being set up. The Gunblade has no pickup handler, so touching one does nothing.
    if (!other->shared.client || other->health < 1 || !item || !item->pickup || CTFMatchInSetup())
        return;

    // Zero means the player had no use for the item. It then stays where it is, with no sound or
    // message.
    const int taken = item->pickup(ent, other);
    if (taken) {
        GameClient *client = G_ClientOf(other);
        client->pickup_alpha = 0.25f;
        client->shared.ps.stats[STAT_PICKUP_ICON] =
            static_cast<std::int16_t>(item->icon ? GI_ImageIndex(item->icon) : 0);
        // The client is sent the number of the config string, not the text. The name and icon are
        // shown for three seconds.
        client->shared.ps.stats[STAT_PICKUP_STRING] = static_cast<std::int16_t>(CS_ITEMS + G_ItemIndex(item));
        client->pickup_until = level.time + 3.0f;
        if (item->pickup_sound) {
            const bool powerup = (item->flags & ITEM_POWERUP) != 0;
            G_EntitySound(other, powerup ? CHAN_ITEM : CHAN_AUTO, GI_SoundIndex(item->pickup_sound), 1.0f,
                          powerup ? ATTN_NONE : ATTN_IDLE);
        }
    }
    // A pickup may have freed the item: nothing more is written to its slot.
    if (!ent->shared.inuse)
        return;

    // Targets fire on the first touch by a living player even if the item was refused. Firing them
    // can free this very entity, so it is checked again before the flag is written.
    if (!(ent->spawnflags & ITEM_TARGETS_USED)) {
        G_FireTargets(ent, other);
        if (!ent->shared.inuse)
            return;
        ent->spawnflags |= ITEM_TARGETS_USED;
    }
    // Only a dropped item that was really taken goes on from here; a placed one is left to
    // whatever its handler scheduled.
    if (!taken || !G_Dropped(ent))
        return;
    // FL_RESPAWN says the handler gave the entity a think of its own, as timed health does, so it
    // must survive this touch. Otherwise a dropped item is used up.
    if (ent->flags & FL_RESPAWN)
        ent->flags &= ~FL_RESPAWN;
    else
        G_FreeEntity(ent);
}

// Hides the item and makes it untouchable until the delay is over. The entity is kept, and
// relinking makes the engine take note of its new solidity.
void G_SetItemRespawn(Edict *ent, float delay) {
    ent->flags |= FL_RESPAWN;
    ent->shared.svflags |= SVF_NOCLIENT;
    ent->shared.solid = SOLID_NOT;
    ent->next_think = level.time + delay;
    ent->think = G_ItemRespawnThink;
    GI_LinkEntity(ent);
}

void G_ItemRespawnThink(Edict *ent) {
    if (ent->team) {
        Edict *master = ent->team_master ? ent->team_master : ent;
        ent = master;
        // In capture the flag with weapons set to stay, a weapon team always shows its master
        // instead of drawing a member.
        const bool stays = G_CvarOn(ctf) && (G_CvarInt(dmflags) & DF_WEAPONS_STAY) && master->item &&
                           (master->item->flags & ITEM_WEAPON);
        if (!stays) {
            // The master counts too, so the count is at least 1 and the remainder is always
            // defined. With three members the choice is 0, 1 or 2 steps along the chain.
            int count = 0;
            for (Edict *e = master; e; e = e->chain)
                count++;
            const int choice = G_Rand() % count;
            for (int i = 0; i < choice && ent->chain; i++)
                ent = ent->chain;
        }
    }
    // After a draw this is the chosen member, not necessarily the one whose think ran. The others
    // remain hidden.
    ent->shared.svflags &= ~SVF_NOCLIENT;
    ent->shared.solid = SOLID_TRIGGER;
    GI_LinkEntity(ent);
    G_AddEntityEvent(ent, EVENT_ITEM_RESPAWN, 0, 1);
}

namespace {

// What players and monsters drop lies around for half a minute; at a high
// enough kill rate it would fill the entity array and end the level. Once
// only the reserve of the rules is left, the oldest such drop gives way to
// the new one. Flags and techs are never among them: the game needs those.
void G_MakeRoomForDrop() {
    if (G_EntitySlotsFree(G_RulesReserve()))
        return;
    Edict *oldest = nullptr;
    // The search starts after the world, the players and the corpse queue, whose slots are never
    // given up.
    for (int i = game.maxclients + 1 + BODY_QUEUE_SIZE; i < game.num_edicts; i++) {
        Edict *ent = &game.edicts[i];
        if (!ent->shared.inuse || !ent->item || !G_Dropped(ent) || (ent->item->flags & (ITEM_FLAG | ITEM_TECH)))
            continue;
        // The strict comparison keeps the lower slot when two drops have the same time. If no drop
        // qualifies, nothing is freed.
        if (!oldest || ent->timestamp < oldest->timestamp)
            oldest = ent;
    }
    if (oldest)
        G_FreeEntity(oldest);
}

}  // namespace

// Creates the thrown item and returns it so that the caller can adjust it, as G_DropAmmo does with
// the count. It does not take anything from the player's inventory; that is the caller's job.
Edict *G_DropItem(Edict *player, Item *item) {
    // Has to come before the allocation, since it exists to leave a slot for it.
    G_MakeRoomForDrop();
    Edict *drop = ED_Alloc();
    drop->timestamp = level.time;   // its age, should it have to give way
    drop->classname = item->classname;
    drop->item = item;
    drop->spawnflags = ITEM_DROPPED;
    drop->shared.s.effects = item->world_model_effects;
    VectorSet(drop->shared.mins, -15.0f, -15.0f, -15.0f);
    VectorSet(drop->shared.maxs, 15.0f, 15.0f, 15.0f);
    drop->shared.solid = SOLID_TRIGGER;
    drop->movetype = MOVETYPE_TOSS;
    drop->touch = G_DropItemTouch;
    // Naming the thrower as owner lets G_DropItemTouch refuse them for the first second. Otherwise
    // they could pick the item up again at once.
    drop->shared.owner = &player->shared;
    drop->shared.s.render_flags = G_WeaponRow(item) ? RF_WEAPON_ITEM : 0;
    G_SetItemModels(drop, item);

    vec3_t forward, right;
    if (const GameClient *client = G_ClientOf(player)) {
        AngleVectors(client->aim_angles, forward, right, nullptr);
        // The spot is 24 units ahead of the player and 16 below the origin. The trace towards it
        // stops at walls, so an item thrown while facing one does not end up inside or behind it.
        const vec3_t offset = {24.0f, 0.0f, -16.0f};
        vec3_t spot;
        G_ProjectOffset(player->shared.s.origin, offset, forward, right, spot);
        TraceResult tr;
        GI_Trace(&tr, player->shared.s.origin, drop->shared.mins, drop->shared.maxs, spot, player, MASK_SOLID);
        VectorCopy(tr.endpos, drop->shared.s.origin);
    } else {
        // Monsters have no view angles of a player, so their own facing is used and the item
        // starts at their origin.
        AngleVectors(player->shared.s.angles, forward, right, nullptr);
        VectorCopy(player->shared.s.origin, drop->shared.s.origin);
    }
    VectorScale(forward, 100.0f, drop->velocity);
    // Set after the scaling, so the upward speed is 300 whether the player looks up or down.
    drop->velocity[2] = 300.0f;

    drop->think = G_DropItemMakeTouchable;
    // After one second G_DropItemMakeTouchable opens the item to everyone, the thrower included.
    drop->next_think = level.time + 1.0f;
    GI_LinkEntity(drop);
    return drop;
}

void G_DropItemTouch(Edict *ent, Edict *other, Plane *plane, int surface_flags) {
    if (&other->shared == ent->shared.owner)
        return;
    G_TouchItem(ent, other, plane, surface_flags);
}

void G_DropItemMakeTouchable(Edict *ent) {
    ent->touch = G_TouchItem;
    if (G_CvarOn(deathmatch)) {
        // With the first second this makes 30 in all. Outside deathmatch no removal is scheduled
        // here.
        ent->next_think = level.time + 29.0f;
        ent->think = G_FreeEntity;
    }
}

// ---------------------------------------------------------------------------
// Inventory helpers

int G_AddAmmo(Edict *player, Item *ammo, int count) {
    GameClient *client = G_ClientOf(player);
    if (!client || !ammo)
        return 0;
    const int maximum = G_AmmoMaximum(ammo->tag);
    if (!maximum)
        return 0;
    std::int32_t &slot = client->lasting.inventory[G_ItemIndex(ammo)];
    if (slot == maximum)
        return 0;
    // The sum is made in 64 bits so that a large count cannot overflow before it is capped. A
    // player with 22 Bullets who takes a box of 50 reaches 72 and is cut to 25.
    const long long sum = static_cast<long long>(slot) + count;
    slot = static_cast<std::int32_t>(sum > maximum ? maximum : sum);
    return 1;
}

// A weapon's slot holds two things: WEAPON_OWNED if the player has the weapon, plus its weak
// rounds as the remainder. Rounds can therefore be stored for a weapon the player does not own.
int G_AddWeaponAmmo(Edict *player, Item *weapon, int count) {
    GameClient *client = G_ClientOf(player);
    if (!client || !weapon)
        return 0;
    const int maximum = G_WeakAmmoMaximum(weapon->tag);
    if (!maximum)
        return 0;
    std::int32_t &slot = client->lasting.inventory[G_ItemIndex(weapon)];
    if (slot % WEAPON_OWNED == maximum)
        return 0;
    // Rounds never make a weapon owned: only a slot that was owned stays so.
    const bool owned = slot >= WEAPON_OWNED;
    const long long sum = static_cast<long long>(slot) + count;
    // An owned Rocket Launcher with 7 rounds that gains 5 has a remainder of 12, above its limit
    // of 10, so the slot becomes WEAPON_OWNED + 10.
    if (sum % WEAPON_OWNED > maximum || sum > INT32_MAX)
        slot = maximum + (owned ? WEAPON_OWNED : 0);
    else
        slot = static_cast<std::int32_t>(sum);
    return 1;
}

// Returns the inventory row of the armor worn, or 0 for none. G_PickupArmor empties the old row
// when it changes kinds, so that one kind is held at a time.
int G_ArmorIndex(const Edict *player) {
    const GameClient *client = G_ClientOf(player);
    if (!client)
        return 0;
    const int rows[3] = {green_armor_index, yellow_armor_index, red_armor_index};
    for (const int row : rows)
        if (row > 0 && client->lasting.inventory[row] >= 1)
            return row;
    return 0;
}

// Gives 2 for the shield, 1 for the screen and 0 when power armor is off or not held. The shield
// wins if the player has both.
int G_PowerArmorType(const Edict *player) {
    const GameClient *client = G_ClientOf(player);
    if (!client || !(player->flags & FL_POWER_ARMOR))
        return 0;
    if (power_shield_index > 0 && client->lasting.inventory[power_shield_index] > 0)
        return 2;
    if (power_screen_index > 0 && client->lasting.inventory[power_screen_index] > 0)
        return 1;
    return 0;
}

int G_PowerArmorCells(const Edict *player) {
    const GameClient *client = G_ClientOf(player);
    const int row = G_ItemIndex(G_FindItem("cells"));
    return client && row > 0 ? client->lasting.inventory[row] : 0;
}

// ---------------------------------------------------------------------------
// Pickups, uses and drops

int G_PickupPowerup(Edict *ent, Edict *other) {
    Item *item = ent->item;
    GameClient *client = G_ClientOf(other);
    std::int32_t &held = client->lasting.inventory[G_ItemIndex(item)];
    const int sk = G_CvarInt(skill);
    // Skill 1 allows two of a kind and higher skills one; skill 0 has no limit. A refused item
    // stays where it lies.
    if ((sk == 1 && held >= 2) || (sk >= 2 && held >= 1))
        return 0;
    held++;
    if (!G_CvarOn(deathmatch))
        return 1;
    if (!(ent->spawnflags & ITEM_DROPPED))
        G_SetItemRespawn(ent, static_cast<float>(item->quantity));
    // A quad left by a dying player is used at once even without the instant-items flag, because
    // its remaining time keeps running.
    const bool dropped_quad = item->use == G_UseQuad && (ent->spawnflags & ITEM_DROPPED_AT_DEATH);
    if ((G_CvarInt(dmflags) & DF_INSTANT_ITEMS) || dropped_quad) {
        // The frames its carrier had left; times are whole 0.1 s steps in
        // floats, and the bias keeps a whole count whole.
        if (dropped_quad)
            quad_drop_frames = Zv_TruncToInt((static_cast<double>(ent->next_think) - level.time) / FRAMETIME + 1e-3);
        item->use(other, item);
    }
    return 1;
}

void G_UseQuad(Edict *player, Item *item) {
    GameClient *client = G_ClientOf(player);
    G_SpendItem(player, item);
    int frames = POWERUP_FRAMES;
    // The leftover time is used once and cleared; otherwise the next full quad would also be cut
    // short.
    if (quad_drop_frames) {
        frames = quad_drop_frames;
        quad_drop_frames = 0;
    }
    G_ExtendPowerup(client->quad_until, frames);
    G_EntitySound(player, CHAN_ITEM, GI_SoundIndex("sound/items/damage.wav"), 1.0f, ATTN_IDLE);
}

// Works like the quad, but has no leftover time to inherit.
void G_UseInvulnerability(Edict *player, Item *item) {
    GameClient *client = G_ClientOf(player);
    G_SpendItem(player, item);
    G_ExtendPowerup(client->invincible_until, POWERUP_FRAMES);
    G_EntitySound(player, CHAN_ITEM, GI_SoundIndex("sound/items/protect.wav"), 1.0f, ATTN_IDLE);
}

void G_UseBreather(Edict *player, Item *item) {
    G_SpendItem(player, item);
    G_ExtendPowerup(G_ClientOf(player)->breather_until, POWERUP_FRAMES);
}

void G_UseEnviro(Edict *player, Item *item) {
    G_SpendItem(player, item);
    G_ExtendPowerup(G_ClientOf(player)->enviro_until, POWERUP_FRAMES);
}

void G_UseSilencer(Edict *player, Item *item) {
    G_SpendItem(player, item);
    // Counted in shots rather than time, so several silencers simply add up.
    G_ClientOf(player)->silenced_shots += 30;
}

// The dropped entity stands for the one copy that G_SpendItem then takes off, so nothing is gained
// or lost.
void G_DropGeneral(Edict *player, Item *item) {
    G_DropItem(player, item);
    G_SpendItem(player, item);
}

int G_PickupMedkit(Edict *ent, Edict *other) {
    // The maximum is raised before healing, so that a player at 100 ends at 101 rather than 100.
    if (!G_CvarOn(deathmatch))
        other->max_health += 1;
    // Health above the maximum, left by a mega health, is not cut down.
    if (other->health < other->max_health)
        other->health = other->max_health;
    if (G_PlacedInDeathmatch(ent))
        G_SetItemRespawn(ent, static_cast<float>(ent->item->quantity));
    return 1;
}

// Raises the maximum only; current health stays as it is. In deathmatch a placed one returns after
// its quantity of 60 seconds.
int G_PickupAncientHead(Edict *ent, Edict *other) {
    other->max_health += 2;
    if (G_PlacedInDeathmatch(ent))
        G_SetItemRespawn(ent, static_cast<float>(ent->item->quantity));
    return 1;
}

int G_PickupPack(Edict *ent, Edict *other) { return 1; }

int G_PickupAmmo(Edict *ent, Edict *other) {
    Item *item = ent->item;
    // A count on the entity wins over the table's quantity. That is how a partly filled box from
    // G_DropAmmo gives back exactly what was put in.
    const int count = ent->count ? ent->count : item->quantity;
    if (!G_AddAmmo(other, item, count))
        return 0;
    if (G_CvarOn(deathmatch) && !G_Dropped(ent))
        G_SetItemRespawn(ent, 15.0f);
    return 1;
}

void G_DropAmmo(Edict *player, Item *item) {
    GameClient *client = G_ClientOf(player);
    std::int32_t &held = client->lasting.inventory[G_ItemIndex(item)];
    // At most one box is dropped: 30 Rockets held would leave a box of 5, and 3 held a box of 3.
    const int count = held < item->quantity ? held : item->quantity;
    // The Gunblade may spend Bullets below zero: nothing is left to drop
    // then, and a box that takes rounds away is never made.
    if (count <= 0)
        return;
    Edict *drop = G_DropItem(player, item);
    drop->count = count;
    // This is a reference into the inventory, so the player loses exactly what the box holds. The
    // selection is checked afterwards because the ammo may have run out.
    held -= count;
    G_Inventory_ValidateSelection(player);
}

int G_PickupHealth(Edict *ent, Edict *other) {
    const int amount = ent->count;
    const bool ignore_max = (ent->style & HEALTH_IGNORE_MAX) != 0;
    // Medium and large health are refused at full health; small and mega health are taken anyway.
    if (!ignore_max && other->health >= other->max_health)
        return 0;
    if (other->health >= MAX_HEALTH_PICKUP && amount >= 26)
        return 0;
    other->health += amount;
    // From 240, a mega health would give 340 and is cut to 250.
    if (other->health > MAX_HEALTH_PICKUP && amount > 25)
        other->health = MAX_HEALTH_PICKUP;
    // From 90 with a maximum of 100, a medium health gives 115 and is cut to 100.
    if (!ignore_max && other->health > other->max_health)
        other->health = other->max_health;

    if ((ent->style & HEALTH_TIMED) && !CTFHasRegenTech(other)) {
        // The item drains its taker back to the maximum before it comes back.
        ent->think = G_MegaHealthThink;
        ent->next_think = level.time + 5.0f;
        // The owner tells G_MegaHealthThink whose health to drain.
        ent->shared.owner = &other->shared;
        // Keeps G_TouchItem from freeing a dropped mega health that still has to drain its taker.
        ent->flags |= FL_RESPAWN;
        ent->shared.svflags |= SVF_NOCLIENT;
        ent->shared.solid = SOLID_NOT;
        GI_LinkEntity(ent);
    } else if (G_PlacedInDeathmatch(ent)) {
        G_SetItemRespawn(ent, 30.0f);
    }
    return 1;
}

void G_MegaHealthThink(Edict *ent) {
    Edict *owner = ent->shared.owner ? G_EntityFor(ent->shared.owner) : nullptr;
    // The drain ends when the taker is down to the maximum, through damage or death as well, or
    // when they pick up the regeneration tech.
    if (owner && owner->health > owner->max_health && !CTFHasRegenTech(owner)) {
        owner->health -= 1;
        // One point a second, after a first wait of 5 seconds. A taker at 200 with a maximum of
        // 100 loses the last point after 104 seconds, and the item is scheduled a second later.
        ent->next_think = level.time + 1.0f;
        return;
    }
    // The 20 seconds count from the end of the drain, not from the pickup. An item that is not due
    // back is freed here.
    if (G_PlacedInDeathmatch(ent))
        G_SetItemRespawn(ent, 20.0f);
    else
        G_FreeEntity(ent);
}

// Handles shards, a first armor, a better one and an equal or weaker one. Stronger armor replaces
// the old and converts its points; equal or weaker armor is converted and added to what is worn.
int G_PickupArmor(Edict *ent, Edict *other) {
    GameClient *client = G_ClientOf(other);
    Item *item = ent->item;
    const int row = G_ItemIndex(item);
    std::int32_t *inventory = client->lasting.inventory;
    const int old = G_ArmorIndex(other);

    // Tag 4 is the shard. It has no armor info, so it must be dealt with before the info is read.
    // It adds 2 points to whatever is worn, without the ceiling, or starts green armor.
    if (item->tag == 4) {
        if (!old)
            inventory[green_armor_index] = 2;
        else
            inventory[old] += 2;
    } else if (!old) {
        inventory[row] = item->info->base_count;
    } else {
        const ArmorInfo *now = item->info;
        const ArmorInfo *held = G_HeldArmorInfo(old);
        // The ratio first: 0.33 / 0.66 is exactly one half in single
        // precision, so 50 green points salvage 25 yellow ones.
        if (now->normal_protection > held->normal_protection) {
            const float ratio = held->normal_protection / now->normal_protection;
            const int salvage = Zv_TruncToInt(ratio * static_cast<float>(inventory[old]));
            int count = salvage + now->base_count;
            if (count > now->max_count)
                count = now->max_count;
            // The old row has to be emptied, or G_ArmorIndex, which looks at green first, would go
            // on reporting the weaker armor.
            inventory[old] = 0;
            inventory[row] = count;
        } else {
            // Armor of the same kind has a ratio of 1: green at 80 plus 50 makes 130, cut to 100.
            // Green picked up over yellow counts for half, 25 points.
            const float ratio = now->normal_protection / held->normal_protection;
            const int salvage = Zv_TruncToInt(ratio * static_cast<float>(now->base_count));
            int count = salvage + inventory[old];
            if (count > held->max_count)
                count = held->max_count;
            // Nothing would be gained, so the armor is left for someone else.
            if (inventory[old] >= count)
                return 0;
            inventory[old] = count;
        }
    }
    if (G_PlacedInDeathmatch(ent))
        G_SetItemRespawn(ent, 25.0f);
    return 1;
}

// Works as a switch. Turning it off needs nothing, and that branch returns before the cells are
// looked at.
void G_UsePowerArmor(Edict *player, Item *item) {
    if (player->flags & FL_POWER_ARMOR) {
        player->flags &= ~FL_POWER_ARMOR;
        G_EntitySound(player, CHAN_AUTO, GI_SoundIndex("sound/misc/power2.wav"), 1.0f, ATTN_IDLE);
        return;
    }
    if (!G_PowerArmorCells(player)) {
        G_PrintMsg(player, PRINT_HIGH, "No cells for power armor.\n");
        return;
    }
    player->flags |= FL_POWER_ARMOR;
    G_EntitySound(player, CHAN_AUTO, GI_SoundIndex("sound/misc/power1.wav"), 1.0f, ATTN_IDLE);
}

int G_PickupPowerArmor(Edict *ent, Edict *other) {
    Item *item = ent->item;
    std::int32_t &held = G_ClientOf(other)->lasting.inventory[G_ItemIndex(item)];
    // Remembered before the increment, so the test below can tell a first copy from a further one.
    const int before = held;
    held++;
    if (G_CvarOn(deathmatch)) {
        if (!(ent->spawnflags & ITEM_DROPPED))
            G_SetItemRespawn(ent, static_cast<float>(item->quantity));
        if (!before)
            item->use(other, item);
    }
    return 1;
}

void G_DropPowerArmor(Edict *player, Item *item) {
    // Dropping the last copy while power armor is on switches it off first, so the flag does not
    // outlive the item. With two held, one remains and the armor stays on.
    if ((player->flags & FL_POWER_ARMOR) && G_ClientOf(player)->lasting.inventory[G_ItemIndex(item)] == 1)
        G_UsePowerArmor(player, item);
    G_DropGeneral(player, item);
}
