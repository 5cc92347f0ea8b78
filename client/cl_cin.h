// Cinematic playback: the server's full-screen RoQ video, played in place of
// a level from the "video" folder at 30 frames per second, drawn over the
// whole screen, ended by the end of the file, a key or a change of key
// destination, after which the server hears "nextserver".
#pragma once

#include "game/zv_types.h"

constexpr int CL_CINEMATIC_KHZ = 22;   // the mixer rate while a cinematic plays

// Plays "video/<name>" (the server's name); a missing, empty, badly headed
// or refused file ends the cinematic at once.
void CL_PlayCinematic(const char *name);
// Once per client frame: the frame due now, or the end.
void CL_RunCinematic();
// 0 when no cinematic plays; else 1, the current frame drawn when there is one.
int CL_DrawCinematic();
void CL_StopCinematic();
// Tells the server the cinematic is over.
void CL_FinishCinematic();
// The client decoder's next video frame, or null at the end of the file or
// of what a damaged file gives.
byte *RoQ_ReadNextFrame();
