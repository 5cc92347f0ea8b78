// Console variables.
#pragma once

#include <cstdio>

#include "game/zv_cvar.h"

extern bool userinfo_modified;

void Cvar_Init();
Cvar *Cvar_FindVar(const char *var_name);
// The first of every cvar, in the engine's list order; walk on with `next`.
Cvar *Cvar_FirstVar();
Cvar *Cvar_Get(const char *var_name, const char *var_value, int flags);
Cvar *Cvar_Set(const char *var_name, const char *value);
Cvar *Cvar_ForceSet(const char *var_name, const char *value);
// Engine-internal: no protection checks, flags replaced by exactly these.
Cvar *Cvar_FullSet(const char *var_name, const char *value, int flags);
void Cvar_SetValue(const char *var_name, float value);
float Cvar_VariableValue(const char *var_name);
const char *Cvar_VariableString(const char *var_name);
bool Cvar_Command();

// The leading decimal number of a text, independent of the C locale; 0 when
// the text does not begin with a number.
float Cvar_StringToValue(const char *text);
// No backslash, double quote or ';' (and for a name no '^').
bool Cvar_InfoValidate(const char *text, bool isName);

void Cvar_GetLatchedVars(int flags);
void Cvar_FixCheatVars();
void Cvar_WriteVariables(std::FILE *f);

// Info strings of the CVAR_USERINFO / CVAR_SERVERINFO variables, in static
// storage rebuilt by each call.
char *Cvar_BuildInfoString(int flag);
char *Cvar_Userinfo();
char *Cvar_Serverinfo();

// Completion for the console; the list is null-ended in the temporary pool
// and freed by the caller with Mem_Free.
const char *Cvar_CompleteVariable(const char *partial);
int Cvar_CompleteCountPossible(const char *partial);
const char **Cvar_CompleteBuildList(const char *partial);

// Command handlers
void Cvar_Set_f();
void Cvar_SetA_f();
void Cvar_SetS_f();
void Cvar_SetU_f();
void Cvar_Toggle_f();
void Cvar_List_f();
