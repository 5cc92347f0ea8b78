// Screen update. SCR_LoadingPlaqueOff and SCR_BeginLoading are in
// zvcommon/subsystems.h.
#pragma once

void SCR_Init();
void SCR_UpdateScreen();
// Registers the level's media and loads the client-game module.
void CL_RestartMedia();
void CL_AddNetgraph();
