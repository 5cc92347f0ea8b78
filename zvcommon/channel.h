// Sequenced network channel and out-of-band packets.
#pragma once

void Netchan_Init();
