// UDP sockets and the in-process loopback.

#include "zvcommon/subsystems.h"

// Sockets open with the network layer; a dedicated engine runs without them for now.
void NET_Init() {}
