// The Huffman decoder as it stood before it was made faster: a reference
// that the engine's decoder is compared with, byte for byte and result for
// result. It decodes with a lookup table of its own, built from a tree's
// nodes, so it does not hang on the tables the engine keeps.
#pragma once

#include "zvcommon/huff.h"

namespace huffref {

// Builds the reference's table for tree; again whenever the tree changes.
void Init(const HuffTree *tree);
// As Huff_DecodeLimited, over the tree given to Init.
int DecodeLimited(const HuffTree *tree, const byte *in, int inlen, byte *out, int maxoutlen);

}  // namespace huffref
