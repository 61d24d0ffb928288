// sysfio.cpp - file I/O by return code: open, read and write (huge buffers too), positions, sizes.
#include "syslib/sysfio.h"

#include "strutils/asmutasm.h"
#include "syslib/sysenv.h"
#include "syslib/sysint.h"

namespace {

ModuleRecord g_self{nullptr, "SYSFIO", 1};

// Open actions and modes (see DosOpen): open an existing file, or create or replace one;
// every handle is kept from programs started later (HANDLE_NO_INHERIT).
constexpr uint16_t kOpenExisting = 0x0001;
constexpr uint16_t kCreateOrReplace = 0x0012;
constexpr uint16_t kAccessRead = 0x0000;
constexpr uint16_t kAccessReadWrite = 0x0002;
constexpr uint16_t kDenyAll = 0x0010;
constexpr uint16_t kDenyWrite = 0x0020;

// Seek methods of DosChgFilePtr.
constexpr uint16_t kFromStart = 0;
constexpr uint16_t kFromCurrent = 1;
constexpr uint16_t kFromEnd = 2;

// The type word of DosQHandType: the kind in the low byte, a network file system's flag.
constexpr uint16_t kHandleKindMask = 0x00FF;
constexpr uint16_t kHandleRemote = 0x8000;

constexpr int32_t kLargestChunk = 32768;

// Positions and sizes go through a signed 32-bit interface.
constexpr uint32_t kMaxPosition = 0x7FFFFFFF;
// The longest file name that FioOpen passes to the system.
constexpr int16_t kMaxFileName = 126;

// Room in the current segment: up to its end, but 32768 at offset 0 (a count is 16-bit).
uint16_t Room(FarPtr at, int32_t wanted) {
  int32_t room = at.off == 0 ? kLargestChunk : int32_t{SEGMENT_SIZE} - at.off;
  return static_cast<uint16_t>(wanted < room ? wanted : room);
}

// The offset moves on by the chunk; when it wraps, the selector moves to the next segment.
void Advance(FarPtr& at, uint16_t chunk) {
  uint16_t off = static_cast<uint16_t>(at.off + chunk);
  if (off < at.off) at.sel = static_cast<uint16_t>(at.sel + SysInfo.hugeIncrement);
  at.off = off;
}

}  // namespace

void SysFioStart(uint16_t version) {
  if (!SysRegisterModule(g_self, version)) return;
  SysEnvStart(1);
  StrUtilsStart(2);
  SysIntStart(1);
}

void FioClose(uint16_t handle, uint16_t& rc) { SetRc(DosClose(handle), rc); }

void FioOpen(LText name, uint8_t mode, uint16_t& handle, uint16_t& rc) {
  // The name reaches the system zero-terminated from a buffer of 127 bytes. A longer name,
  // or one with a zero byte in it, would reach it as its first part: another file.
  if (name.count > kMaxFileName) {
    MapOsRc(ERROR_FILENAME_EXCED_RANGE, rc);
    return;
  }
  uint16_t zero = 0;
  if (name.count > 0 && ScanForByte(name.chars, static_cast<uint16_t>(name.count), 0, zero)) {
    MapOsRc(ERROR_INVALID_NAME, rc);
    return;
  }
  char z[kMaxFileName + 2];
  StrToZeroTerminated(name, z, kMaxFileName + 1);
  uint16_t action, openMode;
  switch (mode) {
    case 0: action = kOpenExisting; openMode = HANDLE_NO_INHERIT | kDenyWrite | kAccessRead; break;
    case 1: action = kOpenExisting; openMode = HANDLE_NO_INHERIT | kDenyAll | kAccessReadWrite; break;
    case 2: action = kCreateOrReplace; openMode = HANDLE_NO_INHERIT | kDenyAll | kAccessReadWrite; break;
    default: rc = RC_BAD_OPEN_MODE; return;
  }
  uint16_t h = 0, taken = 0;
  uint16_t os = DosOpen(z, &h, &taken, 0, 0, action, openMode, 0);
  if (os == ERROR_PATH_NOT_FOUND || os == ERROR_OPEN_FAILED) {
    rc = ERROR_FILE_NOT_FOUND;
    return;
  }
  SetRc(os, rc);
  if (os == 0) handle = h;
}

void FioFlush(uint16_t handle, uint16_t& rc) { SetRc(DosBufReset(handle), rc); }

void FioRead(uint16_t handle, FarPtr buffer, uint16_t count, uint16_t& bytesRead, uint16_t& rc) {
  void* p = count == 0 ? nullptr : PlatResolveRange(buffer, count);
  if (p == nullptr && count != 0) {
    rc = ERROR_INVALID_PARAMETER;  // the count bytes at the address are not all in its segment
    return;
  }
  uint16_t got = 0;
  uint16_t os = DosRead(handle, p, count, &got);
  SetRc(os, rc);
  if (os == 0) bytesRead = got;
}

void FioWrite(uint16_t handle, FarPtr buffer, uint16_t count, uint16_t& rc) {
  if (count == 0) {
    rc = 0;
    return;
  }
  const void* p = PlatResolveRange(buffer, count);
  if (p == nullptr) {
    rc = ERROR_INVALID_PARAMETER;
    return;
  }
  uint16_t written = 0;
  uint16_t os = DosWrite(handle, p, count, &written);
  if (os == ERROR_DISK_FULL) rc = RC_WRITE_DISK_FULL;
  else if (os != 0) MapOsRc(os, rc);
  else rc = written != count ? RC_WRITE_DISK_FULL : 0;
}

void FioReadLong(uint16_t handle, FarPtr buffer, int32_t count, int32_t& bytesRead, uint16_t& rc) {
  // The whole count must fit the huge buffer before the first byte moves.
  if (count > 0 && PlatResolveRange(buffer, static_cast<uint32_t>(count)) == nullptr) {
    rc = ERROR_INVALID_PARAMETER;
    return;
  }
  bytesRead = 0;
  FarPtr at = buffer;
  while (bytesRead < count) {
    uint16_t chunk = Room(at, count - bytesRead);
    uint16_t got = 0;
    FioRead(handle, at, chunk, got, rc);
    if (rc != 0) return;
    bytesRead += got;
    if (got < chunk || bytesRead >= count) break;
    Advance(at, chunk);
  }
  rc = 0;
}

void FioWriteLong(uint16_t handle, FarPtr buffer, int32_t count, uint16_t& rc) {
  if (count > 0 && PlatResolveRange(buffer, static_cast<uint32_t>(count)) == nullptr) {
    rc = ERROR_INVALID_PARAMETER;
    return;
  }
  int32_t done = 0;
  FarPtr at = buffer;
  while (done < count) {
    uint16_t chunk = Room(at, count - done);
    FioWrite(handle, at, chunk, rc);
    if (rc != 0) return;
    done += chunk;
    Advance(at, chunk);
  }
  rc = 0;
}

// Positions and sizes travel as signed 32-bit values: one beyond 2^31 - 1 has no value to
// give and is refused with ERROR_INVALID_PARAMETER.
void FioGetPos(uint16_t handle, int32_t& position, uint16_t& rc) {
  uint32_t p = 0;
  uint16_t os = DosChgFilePtr(handle, 0, kFromCurrent, &p);
  if (os == 0 && p > kMaxPosition) os = ERROR_INVALID_PARAMETER;
  SetRc(os, rc);
  if (os == 0) position = static_cast<int32_t>(p);
}

void FioSetPos(uint16_t handle, int32_t position, uint16_t& rc) {
  uint32_t p = 0;
  uint16_t os = DosChgFilePtr(handle, position, kFromStart, &p);
  if (os != 0) MapOsRc(os, rc);
  else rc = p != static_cast<uint32_t>(position) ? RC_SEEK_MISMATCH : 0;
}

void FioGetSize(uint16_t handle, int32_t& size, uint16_t& rc) {
  int32_t saved = 0;
  FioGetPos(handle, saved, rc);
  if (rc != 0) return;
  uint32_t end = 0;
  uint16_t os = DosChgFilePtr(handle, 0, kFromEnd, &end);
  if (os == 0 && end > kMaxPosition) os = ERROR_INVALID_PARAMETER;
  if (os != 0) {
    // Back to where it was whatever happened; the first failure is the answer.
    uint32_t ignored = 0;
    DosChgFilePtr(handle, saved, kFromStart, &ignored);
    MapOsRc(os, rc);
    return;
  }
  FioSetPos(handle, saved, rc);
  if (rc == 0) size = static_cast<int32_t>(end);
}

void FioSetSize(uint16_t handle, int32_t size, uint16_t& rc) {
  if (size < 0) {
    rc = ERROR_INVALID_PARAMETER;
    return;
  }
  uint16_t os = DosNewSize(handle, static_cast<uint32_t>(size));
  if (os == ERROR_DISK_FULL) rc = RC_SIZE_DISK_FULL;
  else SetRc(os, rc);
}

void FioHandleType(uint16_t handle, uint16_t& kind, bool& remote, uint16_t& rc) {
  uint16_t type = 0, attr = 0;
  uint16_t os = DosQHandType(handle, &type, &attr);
  SetRc(os, rc);
  if (os != 0) return;
  kind = type & kHandleKindMask;
  remote = (type & kHandleRemote) != 0;
}

void FioCopyTimes(uint16_t source, uint16_t target, uint16_t& rc) {
  FILEINFO info{};
  uint16_t os = DosQFileInfo(source, FILEINFO_LEVEL, &info, sizeof info);
  if (os != 0) {
    MapOsRc(os, rc);
    return;
  }
  SetRc(DosSetFileInfo(target, FILEINFO_LEVEL, &info, FILEINFO_TIMES_LEN), rc);
}
