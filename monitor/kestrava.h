// KESTRAVA: the relay threads. Each copies its source handle to its target handle in pieces
// of at most 256 bytes, each passed on as soon as it was read (moved inside the system where
// both ends allow it, else read and written), until end of data or a broken pipe; any other
// failure writes "unexpecter error in KESTRAVA" to the screen and ends the process with exit
// code 255.
#pragma once

#include <cstdint>

// Creates a relay thread and hands it the two handles in a 4096-byte block from the program
// heap (the block carries only these two words; the thread runs on a stack the system
// sizes). Afterwards the relay holds the handles and the caller's copies are closed
// (handles 0 to 2 excepted). rc RC_HEAP_FULL when the heap has no room, the mapped system
// code when the thread cannot be created or a copy not closed.
void StartRelayThread(uint16_t source, uint16_t target, uint16_t& rc);

// The thread routine; ends its own thread (closing its target, and its source too when the
// target broke and the source is not a standard handle) or, on an unexpected error, the
// process.
void RelayStream(uint16_t source, uint16_t target);

// Waits until the relay reading source has copied everything its pipe held when this was
// called (the child has ended), and no longer, however long programs that the child left
// behind go on writing into it; also as soon as stop (if given) is clear, as a signal meant
// to end us that comes after the child's end makes it. Drained at once when no relay reads
// source.
void RelayAwaitEnd(uint16_t source, volatile uint32_t* stop = nullptr);

// Takes back what the relay reading source has passed on and nobody took: asks it to stop
// after the piece it has in hand, and reads its target pipe through pipeRead (a handle of
// that pipe's read end) until the relay has closed its end and the pipe is empty. count: the
// bytes read there. Only for a source that never waits (a file): the relay must reach the end
// of its piece. Nothing when no relay reads source; rc the mapped code of a failed read.
void RelayTakeBack(uint16_t source, uint16_t pipeRead, uint64_t& count, uint16_t& rc);

// Whether the relay reading source found its target broken (its reader has gone) and so
// stopped taking what the source brings.
bool RelayTargetBroke(uint16_t source);
