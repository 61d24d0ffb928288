// ASMUTASM: byte scans, translation and comparison, shifts, arithmetic on huge
// (selector, offset) addresses, and calls through procedure addresses.
//
// Port input and output, the interrupt flag, software interrupts and the register record
// have no counterpart for a Linux process, so this module does not provide them.
#pragma once

#include <cstdint>
#include <type_traits>

#include "platform/os2.h"

// value << count, 0 when count > 15.
uint16_t ShiftLeft(uint16_t value, uint16_t count);
// value >> count with zeros entering, 0 when count > 15.
uint16_t ShiftRight(uint16_t value, uint16_t count);
// Each byte b of the block becomes table[b].
void TranslateBlock(void* block, uint16_t count, const uint8_t* table);
// Two digits per source byte (high nibble first) from a 16-character digit table.
void BytesToHex(const void* source, char* dest, uint16_t count, const char* digits);
// 0 when a sorts before b, 1 when equal (also for count 0), 2 when after; unsigned bytes.
uint16_t CompareBytes(const void* a, const void* b, uint16_t count);
// True and the 0-based index of the first byte equal to value; false and index = count.
bool ScanForByte(const void* block, uint16_t count, uint8_t value, uint16_t& index);
// True and the index of the first byte different from value; false and index = count.
bool ScanPastByte(const void* block, uint16_t count, uint8_t value, uint16_t& index);

// The huge address of base + displacement (the selector moves by the huge increment per
// 64 KiB).
void HugeAddress(FarPtr base, int32_t displacement, FarPtr& result);
// Moves the address by increment (negative moves it back).
void HugeAdvance(FarPtr& address, int32_t increment);
// Copies count bytes between huge addresses in chunks that never cross a segment end of
// either block; overlapping blocks are copied as the source was before the move (the
// chunks go last one first when the destination lies above the source). count 0 or less
// does nothing. Program error 2 when either block does not hold count bytes from its
// address.
void MoveHuge(FarPtr source, int32_t sourceDisp, FarPtr dest, int32_t destDisp, int32_t count);
// The next chunk MoveHuge copies at these offsets with remaining bytes left: up to the end
// of the source segment when its offset is the larger, else of the destination segment,
// 32768 when both offsets are 0.
uint32_t MoveHugeChunk(uint16_t sourceOff, uint16_t destOff, uint32_t remaining);
// For a move that starts at these offsets: the length of the chunk that ends after done
// bytes (0 for done 0). Walking back with it meets the chunks of MoveHugeChunk in reverse.
uint32_t MoveHugeChunkBefore(uint16_t sourceOff, uint16_t destOff, uint32_t done);

// Calls the procedure with one or two arguments and returns its 32-bit result.
int32_t CallProc1(int32_t (*proc)(uint16_t), uint16_t a);
int32_t CallProc2(int32_t (*proc)(uint16_t, uint16_t), uint16_t a, uint16_t b);
// Hands the caller's own arguments on to the procedure and gives back its result, as if
// the caller's caller had called it directly.
template <typename R, typename... Args>
inline R ForwardCall(R (*proc)(Args...), std::type_identity_t<Args>... args) {
  return proc(static_cast<Args>(args)...);
}
// The far pointer held in the variable; program error 1 unless word is 0, the variable's
// address is not null and its selector is not 0.
FarPtr PointerValue(const FarPtr* variable, uint16_t word);
