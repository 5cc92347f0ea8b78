// Cinematic playback.
#pragma once

void CL_PlayCinematic(const char *name);
void CL_RunCinematic();
void CL_StopCinematic();
// Tells the server the cinematic is over.
void CL_FinishCinematic();
