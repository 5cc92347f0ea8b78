// Configuration manager: the movement tunables the game module reads.

#include <cstddef>

#include "zvcommon/cvar.h"
#include "zvcommon/subsystems.h"

namespace {

struct MovementCvar {
    const char *name;
    const char *value;
};

// Same names and defaults as the game module's player movement.
constexpr MovementCvar movement_cvars[] = {
    {"dev_pm_stopspeed", "100"},          {"dev_pm_maxspeed", "320"},
    {"dev_pm_duckspeed", "100"},          {"dev_pm_accelerate", "15"},
    {"dev_pm_airaccelerate", "10"},       {"dev_pm_wateraccelerate", "10"},
    {"dev_pm_friction", "8"},             {"dev_pm_waterfriction", "1"},
    {"dev_pm_waterspeed", "400"},         {"dev_cpm_pm_airstopaccelerate", "2.5"},
    {"dev_cpm_pm_aircontrol", "150"},     {"dev_cpm_pm_strafeaccelerate", "70"},
    {"dev_cpm_pm_wishspeed", "30"},       {"dev_pm_jump_velocity", "280"},
    {"dev_cpm_pm_jump_z", "100"},         {"dev_dash_height", "170"},
    {"dev_dash_ups", "400"},              {"dev_wj_height", "200"},
    {"dev_wj_angle", "75.0"},             {"dev_wj_cooldown", "700"},
};

Cvar *movement_cvar_ptrs[sizeof movement_cvars / sizeof movement_cvars[0]];

}  // namespace

void Dev_InitMovementCvars() {
    for (std::size_t i = 0; i < sizeof movement_cvars / sizeof movement_cvars[0]; i++)
        movement_cvar_ptrs[i] = Cvar_Get(movement_cvars[i].name, movement_cvars[i].value, 0);
}
