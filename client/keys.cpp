// Key numbers and bindings; the tables and the binding commands arrive with
// the client's input.

#include "zvcommon/subsystems.h"

void Key_Init() {}
