// The client console. It is never initialised on a dedicated engine, so its
// scroll-back takes nothing.

#include "zvcommon/subsystems.h"

void Con_Print(const char *text) {}
