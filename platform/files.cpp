// File services: open with sharing modes, positions, sizes, handle types, file times.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/internal.h"

namespace {

// Packed FAT date and time of a Linux time stamp, in local time.
void PackTime(time_t t, uint16_t* date, uint16_t* time) {
  tm lt;
  localtime_r(&t, &lt);
  int year = lt.tm_year + 1900 - 1980;
  if (year < 0) {
    *date = 0x21;  // 1980-01-01
    *time = 0;
    return;
  }
  *date = static_cast<uint16_t>(year << 9 | (lt.tm_mon + 1) << 5 | lt.tm_mday);
  *time = static_cast<uint16_t>(lt.tm_hour << 11 | lt.tm_min << 5 | lt.tm_sec / 2);
}

uint32_t Saturated(uint64_t n) { return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n); }

// The system's origin of a move for the method of DosChgFilePtr (0 the start, 1 the current
// position, 2 the end); -1 for any other.
int Whence(uint16_t method) {
  return method == 0 ? SEEK_SET : method == 1 ? SEEK_CUR : method == 2 ? SEEK_END : -1;
}

time_t UnpackTime(uint16_t date, uint16_t time) {
  tm lt{};
  lt.tm_year = (date >> 9) + 80;
  lt.tm_mon = ((date >> 5) & 0x0F) - 1;
  lt.tm_mday = date & 0x1F;
  lt.tm_hour = time >> 11;
  lt.tm_min = (time >> 5) & 0x3F;
  lt.tm_sec = (time & 0x1F) * 2;
  lt.tm_isdst = -1;
  return mktime(&lt);
}

// The open's flags for an open action and mode: low nibble of the action 0 fail, 1 open,
// 2 replace an existing file; high nibble 0 fail, 1 create an absent one.
// ERROR_INVALID_PARAMETER for an access mode or an action that means nothing.
uint16_t OpenFlags(uint16_t openFlag, uint16_t openMode, int* flags) {
  int f = 0;
  switch (openMode & 7) {
    case 0: f = O_RDONLY; break;
    case 1: f = O_WRONLY; break;
    case 2: f = O_RDWR; break;
    default: return ERROR_INVALID_PARAMETER;
  }
  if (openMode & HANDLE_NO_INHERIT) f |= O_CLOEXEC;
  int exists = openFlag & 0x0F;
  int absent = (openFlag >> 4) & 0x0F;
  if (absent == 1) f |= O_CREAT;
  if (exists == 0 && absent == 1) f |= O_EXCL;
  if (exists == 0 && absent == 0) return ERROR_INVALID_PARAMETER;
  *flags = f;
  return 0;
}

// What an open gave that is no handle: a directory is no file (refused at the open, as a
// write-mode open of one already is), and a descriptor above HANDLE_MAX has no number.
uint16_t RefusedDescriptor(int fd) {
  struct stat opened;
  if (fstat(fd, &opened) == 0 && S_ISDIR(opened.st_mode)) return ERROR_ACCESS_DENIED;
  if (fd > HANDLE_MAX) return ERROR_TOO_MANY_OPEN_FILES;
  return 0;
}

// Sharing modes among programs of this layer: deny write takes a shared lock, deny read
// and write an exclusive one.
uint16_t TakeShare(int fd, uint16_t openMode) {
  int share = (openMode >> 4) & 7;
  int lock = share == 1 ? LOCK_EX : share == 2 ? LOCK_SH : 0;
  if (lock != 0 && flock(fd, lock | LOCK_NB) != 0) return plat::LastLockError();
  return 0;
}

// The size that the open asks for, given to a file it replaces or creates; what the open
// did goes to taken: 1 opened, 2 created, 3 replaced.
uint16_t ApplySize(int fd, bool existed, uint16_t openFlag, uint32_t size, uint16_t* taken) {
  *taken = existed ? 1 : 2;
  if (existed && (openFlag & 0x0F) == 2) {
    if (ftruncate(fd, size) != 0) return plat::LastError();
    *taken = 3;
  } else if (!existed && size != 0 && ftruncate(fd, size) != 0) {
    return plat::LastError();
  }
  return 0;
}

}  // namespace

uint16_t DosOpen(const char* name, uint16_t* hf, uint16_t* action, uint32_t size,
                 uint16_t /*attribute*/, uint16_t openFlag, uint16_t openMode,
                 uint32_t /*reserved*/) {
  int flags = 0;
  uint16_t rc = OpenFlags(openFlag, openMode, &flags);
  if (rc != 0) return rc;
  struct stat before;
  bool existed = stat(name, &before) == 0;
  int fd = plat::Retry([&] { return open(name, flags, 0666); });
  if (fd < 0) return plat::LastOpenError(name);
  uint16_t taken = 0;
  rc = RefusedDescriptor(fd);
  if (rc == 0) rc = TakeShare(fd, openMode);
  if (rc == 0) rc = ApplySize(fd, existed, openFlag, size, &taken);
  if (rc != 0) {
    close(fd);
    return rc;
  }
  *hf = static_cast<uint16_t>(fd);
  *action = taken;
  return 0;
}

uint16_t DosBufReset(uint16_t hf) {
  if (fsync(hf) != 0) return plat::LastFlushError();
  return 0;
}

uint16_t DosChgFilePtr(uint16_t hf, int32_t distance, uint16_t method, uint32_t* newPos) {
  int whence = Whence(method);
  if (whence < 0) return ERROR_INVALID_FUNCTION;
  // From the end the old position is needed to put it back should the new one not fit.
  off_t before = 0;
  if (whence == SEEK_END && (before = lseek(hf, 0, SEEK_CUR)) < 0) return plat::LastError();
  off_t p = lseek(hf, distance, whence);
  if (p < 0) return plat::LastSeekError();
  if (p > static_cast<off_t>(0xFFFFFFFFu)) {
    // Beyond what 32 bits can give: the position stays where it was.
    if (whence != SEEK_SET) lseek(hf, whence == SEEK_CUR ? p - distance : before, SEEK_SET);
    return ERROR_INVALID_PARAMETER;
  }
  *newPos = static_cast<uint32_t>(p);
  return 0;
}

uint16_t PlatChgFilePtr64(uint16_t hf, int64_t distance, uint16_t method, uint64_t* newPos) {
  int whence = Whence(method);
  if (whence < 0) return ERROR_INVALID_FUNCTION;
  off_t p = lseek(hf, static_cast<off_t>(distance), whence);
  if (p < 0) return plat::LastSeekError();
  *newPos = static_cast<uint64_t>(p);
  return 0;
}

uint16_t DosNewSize(uint16_t hf, uint32_t size) {
  struct stat st;
  if (fstat(hf, &st) != 0) return plat::LastError();
  if (static_cast<off_t>(size) > st.st_size) {
    // Growing takes real blocks, so that a full disk is reported now and not at a later write.
    // posix_fallocate answers with the error instead of setting errno.
    int r = plat::Retry([&] {
      errno = posix_fallocate(hf, st.st_size, static_cast<off_t>(size) - st.st_size);
      return errno == 0 ? 0 : -1;
    });
    if (r == 0) return 0;
    if (errno != EOPNOTSUPP && errno != EINVAL) return plat::LastError();  // else: truncate
  }
  if (plat::Retry([&] { return ftruncate(hf, size); }) != 0) return plat::LastError();
  return 0;
}

uint16_t DosQHandType(uint16_t hf, uint16_t* type, uint16_t* devAttr) {
  struct stat st;
  if (fstat(hf, &st) != 0) return plat::LastError();
  uint16_t t = 0, attr = 0;
  if (S_ISCHR(st.st_mode)) {
    t = 1;
    attr = 0x8000;  // character device
  } else if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
    t = 2;
  } else {
    struct statfs fs;
    if (fstatfs(hf, &fs) == 0) {
      switch (static_cast<unsigned long>(fs.f_type)) {
        case 0x6969:      // NFS
        case 0xFF534D42:  // CIFS
        case 0xFE534D42:  // SMB2
        case 0x517B:      // SMB
        case 0x65735546:  // FUSE (sshfs and the like)
        case 0x01021997:  // 9P
        case 0x6B414653:  // AFS
        case 0x00C36400:  // Ceph
          t |= 0x8000;
          break;
        default: break;
      }
    }
  }
  *type = t;
  *devAttr = attr;
  return 0;
}

uint16_t DosQFileInfo(uint16_t hf, uint16_t level, void* buf, uint16_t cb) {
  if (level != FILEINFO_LEVEL) return ERROR_INVALID_PARAMETER;
  if (cb < FILEINFO_LEN) return ERROR_BUFFER_OVERFLOW;
  struct stat st;
  if (fstat(hf, &st) != 0) return plat::LastError();
  FILEINFO info{};
  // Linux keeps no creation time that a program can set; the status change time stands in.
  PackTime(st.st_ctime, &info.createDate, &info.createTime);
  PackTime(st.st_atime, &info.accessDate, &info.accessTime);
  PackTime(st.st_mtime, &info.writeDate, &info.writeTime);
  // The record's sizes are 32 bits: a larger file says the largest size they hold rather
  // than its size less a multiple of 4 GiB, and its times are still told.
  info.size = Saturated(static_cast<uint64_t>(st.st_size));
  info.allocation = Saturated(static_cast<uint64_t>(st.st_blocks) * 512);
  info.attributes = (st.st_mode & S_IWUSR) ? 0 : 1;  // read-only attribute
  std::memcpy(buf, &info, FILEINFO_LEN);
  return 0;
}

uint16_t DosSetFileInfo(uint16_t hf, uint16_t level, const void* buf, uint16_t cb) {
  if (level != FILEINFO_LEVEL) return ERROR_INVALID_PARAMETER;
  if (cb < FILEINFO_TIMES_LEN) return ERROR_INVALID_PARAMETER;
  FILEINFO info{};
  std::memcpy(&info, buf, FILEINFO_TIMES_LEN);
  // A zero pair leaves that time alone; the creation pair cannot be set on Linux.
  timespec times[2];
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_nsec = UTIME_OMIT;
  if (info.accessDate != 0 || info.accessTime != 0)
    times[0] = timespec{UnpackTime(info.accessDate, info.accessTime), 0};
  if (info.writeDate != 0 || info.writeTime != 0)
    times[1] = timespec{UnpackTime(info.writeDate, info.writeTime), 0};
  if (futimens(hf, times) != 0) return plat::LastError();
  return 0;
}

uint16_t DosDevIOCtl(void* /*data*/, void* /*parms*/, uint16_t /*function*/,
                     uint16_t /*category*/, uint16_t hf) {
  if (fcntl(hf, F_GETFD) == -1) return plat::LastError();
  return ERROR_INVALID_FUNCTION;  // no device category is known here
}
