// The item table and its lookups. An item's index is its row; row 0 is
// never an item and the all-zero last row ends the table.

#include "game/g_local.h"
#include "game/g_stubs.h"

namespace {

ArmorInfo green_armor_info = {50, 100, 0.33f, 0.33f, 1, 0};
ArmorInfo yellow_armor_info = {100, 150, 0.66f, 0.66f, 2, 0};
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

void G_CountItems() { game.num_items = NUM_ITEM_TABLE_ROWS - 1; }

Item *G_ItemByIndex(int index) {
    if (index <= 0 || index >= game.num_items)
        return nullptr;
    return &item_table[index];
}

Item *G_FindItemByClassname(const char *classname) {
    if (!classname)
        return nullptr;
    for (int i = 0; i < game.num_items; i++)
        if (item_table[i].classname && Zv_stricmp(item_table[i].classname, classname) == 0)
            return &item_table[i];
    return nullptr;
}

Item *G_FindItem(const char *pickup_name) {
    if (!pickup_name)
        return nullptr;
    for (int i = 0; i < game.num_items; i++)
        if (item_table[i].pickup_name && Zv_stricmp(item_table[i].pickup_name, pickup_name) == 0)
            return &item_table[i];
    return nullptr;
}
