#pragma once
// Copies a block's rectangle out of the source picture into packed rows of the block's
// colorFormat. Rows come out top row first also for bottom-up pictures.

#include <cstddef>

#include "shotrkit/ShotrTypes.h"

// Bytes IBMask writes for the block; 0 when the block cannot be copied (no pixels, rectangle
// outside the picture, unknown format).
size_t IBMaskSize(const IMAGE_BLOCK* block);

// Writes IBMaskSize(block) bytes to destination. Returns that count, or -1 (nothing written)
// for a block that cannot be copied. The rectangle is checked against the picture.
int IBMask(void* destination, const IMAGE_BLOCK* block);
