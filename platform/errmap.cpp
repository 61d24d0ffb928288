// errno -> system error numbers: the one translation table of the layer, the few readings
// that differ for a program start or for one call, and the last system error of the calling
// thread.
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/internal.h"

uint16_t PlatErrorFromErrno(int err) {
  switch (err) {
    case 0: return 0;
    case ENOENT: return ERROR_FILE_NOT_FOUND;  // callers that know a directory is missing say 3
    case ENOTDIR:
    case ELOOP: return ERROR_PATH_NOT_FOUND;  // the path cannot be followed to its end
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM:
    case EAGAIN: return ERROR_NOT_ENOUGH_MEMORY;  // a process or thread limit (reads and
                                                  // writes wait instead, in plat::Retry)
    case EROFS: return ERROR_WRITE_PROTECT;
    case ENXIO:
    case ENODEV: return ERROR_BAD_UNIT;
    case EIO: return ERROR_GEN_FAILURE;
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ENOSPC:
    case EFBIG:
    case EDQUOT: return ERROR_DISK_FULL;
    case ESPIPE: return ERROR_SEEK_ON_DEVICE;
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    default: return ERROR_GEN_FAILURE;
  }
}

uint16_t PlatExecErrorFromErrno(int err) {
  // A program start reads a few values its own way; everything else as the table says.
  switch (err) {
    case ENOTDIR: return ERROR_FILE_NOT_FOUND;   // no program there, whatever the path holds
    case ETXTBSY: return ERROR_ACCESS_DENIED;    // the file is being written: cannot run now
    case ELIBBAD: return ERROR_BAD_EXE_FORMAT;   // an image the loader refuses
    case E2BIG: return ERROR_NOT_ENOUGH_MEMORY;  // arguments and environment too large
    default: return PlatErrorFromErrno(err);
  }
}

namespace {

// 2 for a missing file, 3 when a directory on the way is missing.
uint16_t NotFound(const char* name) {
  char dir[4096];
  size_t n = std::strlen(name);
  if (n >= sizeof dir) return ERROR_FILENAME_EXCED_RANGE;
  std::memcpy(dir, name, n + 1);
  char* slash = std::strrchr(dir, '/');
  if (slash == nullptr) return ERROR_FILE_NOT_FOUND;
  if (slash == dir) slash[1] = '\0';
  else *slash = '\0';
  struct stat st;
  if (stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
  return ERROR_FILE_NOT_FOUND;
}

}  // namespace

namespace plat {

uint16_t LastError() { return PlatErrorFromErrno(errno); }

uint16_t LastOpenError(const char* name) { return errno == ENOENT ? NotFound(name) : LastError(); }

// "Would block": another open holds a lock that ours conflicts with.
uint16_t LastLockError() { return errno == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : LastError(); }

uint16_t LastSeekError() { return errno == EINVAL ? ERROR_NEGATIVE_SEEK : LastError(); }

// Not between these two (an appending file, a file system without splice): nothing moved.
uint16_t LastSpliceError() {
  int err = errno;
  if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) return ERROR_INVALID_FUNCTION;
  return PlatErrorFromErrno(err);
}

// A pipe or terminal (EINVAL) and a read-only file system (EROFS) have nothing to flush.
uint16_t LastFlushError() { return errno == EINVAL || errno == EROFS ? 0 : LastError(); }

// Never retried: after EINTR the descriptor is gone on Linux, so that is a success.
uint16_t LastCloseError() { return errno == EINTR ? 0 : LastError(); }

uint16_t LastWriteError(int fd) {
  // A terminal answers EIO once it has hung up or its other side has closed, and a socket
  // ECONNRESET when its reader closed with data unread: its reader has gone, as a pipe's has.
  int err = errno;
  if (err == ECONNRESET) return ERROR_BROKEN_PIPE;
  struct stat st;
  if (err == EIO && syscall(SYS_fstat, fd, &st) == 0 && S_ISCHR(st.st_mode)) return ERROR_BROKEN_PIPE;
  return PlatErrorFromErrno(err);
}

}  // namespace plat
