// Static Huffman coder of the network channel.

#include "zvcommon/huff.h"

// The code tree is built with the network channel; nothing to set up yet.
void Huff_Init() {}
