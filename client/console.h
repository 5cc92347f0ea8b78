// The console. Con_Print is in zvcommon/subsystems.h.
#pragma once

void Con_Init();
void Con_ClearNotify();
void SCR_UpdateConsoleFade();

// Height of the console panel as a fraction of the screen.
extern float con_height;
