// Static Huffman coder of the network channel.
#pragma once

void Huff_Init();
