// SYSMEM: segments, huge blocks and the program heap behind the return-code convention.
// Requests a caller can handle come back as rc (RC_BAD_MEM_SIZE for a size out of range,
// RC_HEAP_FULL, mapped system codes); a failure to free, or of the free-memory query, is a
// program error.
#pragma once

#include <cstdint>

// Module start-up (interface version 1): starts SYSCTL and SYSINT.
void SysMemStart(uint16_t version);

// A segment of 1..65536 bytes.
void MemAllocSeg(int32_t size, uint16_t& selector, uint16_t& rc);
void MemReallocSeg(uint16_t selector, int32_t size, uint16_t& rc);
// Frees a segment; fatal when the system refuses (unknown or freed selector).
void MemFreeSeg(uint16_t selector);
// A huge block: upper 16 bits of size whole 64 KiB segments, lower 16 bits a partial one;
// maxSegments is the most a later reallocation may reach.
void MemAllocHuge(int32_t size, uint16_t maxSegments, uint16_t& selector, uint16_t& rc);
void MemReallocHuge(uint16_t selector, int32_t size, uint16_t& rc);
void MemFreeHuge(uint16_t selector);
// A heap block (size 0 takes 1 byte); rc RC_HEAP_FULL when the heap is full, block unchanged.
void MemHeapAlloc(uint16_t size, void*& block, uint16_t& rc);
void MemHeapFree(void* block);
// The memory the system has available.
void MemAvailable(uint32_t& size);
