// SYSFIO: file handles behind the return-code convention. Every operation sets rc on every
// path (0 on success); nothing here is fatal.
#pragma once

#include <cstdint>

#include "platform/os2.h"
#include "strutils/strutils.h"

// Module start-up (interface version 1): starts SYSENV, STRUTILS and SYSINT.
void SysFioStart(uint16_t version);

void FioClose(uint16_t handle, uint16_t& rc);
// mode 0 read an existing file, 1 update an existing file, 2 create or replace for update;
// never inherited. rc ERROR_FILE_NOT_FOUND for a missing file or directory,
// RC_BAD_OPEN_MODE for another mode. A name of more than 126 characters gives 20206 (file
// name too long), one holding a zero byte 20123 (invalid name): such a name opens, creates
// or empties nothing.
void FioOpen(LText name, uint8_t mode, uint16_t& handle, uint16_t& rc);
void FioFlush(uint16_t handle, uint16_t& rc);
// Far addresses carry their segment's size: a count of bytes that does not lie wholly inside
// the segment (or the huge block) answers ERROR_INVALID_PARAMETER and moves nothing.
//
// Fewer bytes than asked is no error.
void FioRead(uint16_t handle, FarPtr buffer, uint16_t count, uint16_t& bytesRead, uint16_t& rc);
// count 0 succeeds at once; a short write or a full disk is RC_WRITE_DISK_FULL.
void FioWrite(uint16_t handle, FarPtr buffer, uint16_t count, uint16_t& rc);
// Chunked over the segments of a huge buffer (32768 at offset 0, else up to the segment
// end); stops early at the end of the file.
void FioReadLong(uint16_t handle, FarPtr buffer, int32_t count, int32_t& bytesRead, uint16_t& rc);
void FioWriteLong(uint16_t handle, FarPtr buffer, int32_t count, uint16_t& rc);
// Positions and sizes beyond 2^31 - 1 cannot be given: ERROR_INVALID_PARAMETER.
void FioGetPos(uint16_t handle, int32_t& position, uint16_t& rc);
// From the start of the file; RC_SEEK_MISMATCH when the system reports another position.
void FioSetPos(uint16_t handle, int32_t position, uint16_t& rc);
// The size; the position is left where it was, also when the size cannot be given.
void FioGetSize(uint16_t handle, int32_t& size, uint16_t& rc);
// RC_SIZE_DISK_FULL when the disk is full; ERROR_INVALID_PARAMETER for a negative size.
void FioSetSize(uint16_t handle, int32_t size, uint16_t& rc);
// kind 0 file, 1 character device, 2 pipe; remote for a network file system.
void FioHandleType(uint16_t handle, uint16_t& kind, bool& remote, uint16_t& rc);
// Copies the creation, last-access and last-write date and time pairs.
void FioCopyTimes(uint16_t source, uint16_t target, uint16_t& rc);
