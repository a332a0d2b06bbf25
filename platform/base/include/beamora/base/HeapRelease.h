#pragma once
// How the process gives memory back to the system once a large piece of work (a presentation,
// its coder's pictures) has freed it.
//
// The C library keeps freed blocks for later: those below its mapping threshold stay in the heap
// of the thread that freed them, and the threshold rises to the size of every mapped block
// freed, up to 32 MiB. A presentation's pictures (a few MiB at 1280 x 720, 22 to 40 MiB in the
// coder at 3840 x 2160) would then come from the heaps the second time and stay resident after
// it stopped, the freed end of a thread's heap too, which trimming leaves alone.

namespace beamora::base {

// Blocks from 1 MiB on get pages of their own, returned when freed, and a heap's freed end
// above 1 MiB goes back at once: both limits fixed instead of rising. For the whole process;
// the first call sets them, later ones do nothing. Smaller blocks, which a steady stream of
// frames allocates and frees again, keep coming from the heaps.
void KeepLargeBlocksReturnable();

// Gives the whole free pages inside every heap back to the system. Where work has just
// released its memory, not on a hot path: it walks every heap.
void ReturnFreeMemory();

}  // namespace beamora::base
