// Server start-up, frame and shutdown. No map can be started yet, so the
// server stays dead: its frame and shutdown have nothing to do.

#include "zvcommon/common.h"
#include "zvcommon/subsystems.h"

void SV_Init() {}

void SV_Frame(int msec) {}

void SV_Shutdown(const char *finalmsg, bool reconnect) {}
