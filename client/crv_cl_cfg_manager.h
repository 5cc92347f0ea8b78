// Configuration manager: player profiles in "configs/<name>.cfg" (key
// bindings by group, a catalogue of settings, the archived aliases), and the
// movement tunables both halves of the engine register.
#pragma once

#include <cstdio>

#include "client/keys.h"

constexpr int CFG_NAME_CHARS = 15;   // longer profile names are cut

// Registers "cfg_save" and "cfg_load".
void CL_InitCfgManager();
void Dev_InitMovementCvars();

void CL_CfgSave_f();
void CL_CfgLoad_f();

// Every key whose binding begins with the command, ascending, ended by 0
// (so key 0 is never listed); out holds MAX_KEYS + 1 bytes.
void CL_CfgFindKeysForCommand(const char *command, unsigned char *out);
void CL_CfgWriteBindings(std::FILE *f);
void CL_CfgWriteVariables(std::FILE *f);
void CL_CfgWriteAliases(std::FILE *f);
