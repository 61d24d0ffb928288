// SPECFIO: handle operations that ordinary file I/O does not offer: duplicating a handle,
// making a pipe, switching inheritance by programs started later; plus device control and
// an asynchronous transfer. Every failure comes back as rc (the system's code through
// MapOsRc); nothing here ends the program.
//
// SpecAsyncTransfer reads: the transfer fills the buffer from the handle on a thread of the
// system and clears the semaphore variable when it is done, so that a caller can go on
// working while input that may take long (a pipe, a terminal) arrives.
//
// Buffers are far addresses, as for file I/O: count bytes that do not all lie inside the
// segment (or huge block) answer ERROR_INVALID_PARAMETER (87), and nothing is moved or started.
#pragma once

#include <cstdint>

#include "platform/os2.h"

// Module start-up (interface version 1): starts SYSINT.
void SpecFioStart(uint16_t version);

// A fresh handle for what handle refers to; newHandle is written only on success.
void SpecDupHandle(uint16_t handle, uint16_t& newHandle, uint16_t& rc);
// Makes target refer to what source refers to.
void SpecDupHandleTo(uint16_t source, uint16_t target, uint16_t& rc);
// A pipe; size is a hint.
void SpecMakePipe(uint16_t size, uint16_t& readHandle, uint16_t& writeHandle, uint16_t& rc);
// Inherited by programs started later, or not. The state word written back keeps only the
// bits 0x7F08 of the one read, plus 0x0080 when not inherited.
void SpecSetInherit(uint16_t handle, bool inherit, uint16_t& rc);
// Device control with the parameter list and the data area at far addresses (selector 0:
// none). Their sizes depend on the category, so each address must lie inside a segment:
// one that does not answers 87 and the system is not called. The system knows no category
// here and answers 1.
void SpecDevIOCtl(uint16_t handle, uint16_t category, uint16_t function, FarPtr parameters,
                  FarPtr data, uint16_t& rc);
// Starts an asynchronous read of count bytes into buffer (see above; 87 when they do not fit
// its segment, and nothing starts); rc is that of the start only, errorCode and transferred
// are set when the semaphore clears.
void SpecAsyncTransfer(uint16_t handle, FarPtr buffer, uint16_t count, volatile uint32_t* semaphore,
                       uint16_t& transferred, uint16_t& errorCode, uint16_t& rc);
