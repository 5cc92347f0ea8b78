// Screen update: the loading plaque.

#include "zvcommon/subsystems.h"

void SCR_LoadingPlaqueOff() {}

void SCR_BeginLoading() {}
