// Sequenced network channel and out-of-band packets.

#include "zvcommon/channel.h"

// The channel's cvars and state arrive with the network channel itself.
void Netchan_Init() {}
