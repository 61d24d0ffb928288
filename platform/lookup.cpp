// Program lookup as execvp does it, with the ".EXE" rule for names that carry the extension.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "platform/internal.h"

namespace {

// errno values here: the search keeps the reason of the best candidate and translates it once.
bool IsExecutableFile(const char* path, int* err) {
  struct stat st;
  if (stat(path, &st) != 0) {
    *err = errno;
    return false;
  }
  if (!S_ISREG(st.st_mode) || access(path, X_OK) != 0) {
    *err = EACCES;
    return false;
  }
  return true;
}

// Writes dir/name into path and tells whether it is a program we may run (remembering a
// file that is there but not runnable in *denied).
bool TryIn(const char* dir, size_t dl, const char* name, char* path, unsigned cap, bool* denied) {
  size_t nl = std::strlen(name);
  if (dl + 1 + nl + 1 > cap) return false;
  std::memcpy(path, dir, dl);
  path[dl] = '/';
  std::memcpy(path + dl + 1, name, nl + 1);
  int err = 0;
  if (IsExecutableFile(path, &err)) return true;
  if (err == EACCES) *denied = true;
  return false;
}

// As execvp looks a name up: with a "/" it is a path, otherwise each PATH directory in turn,
// where bare (when not null) is tried right after name; foundBare tells that bare was found.
int Search(const char* name, const char* bare, char* path, unsigned cap, bool* foundBare) {
  *foundBare = false;
  size_t nl = std::strlen(name);
  if (nl == 0) return ENOENT;
  if (std::strchr(name, '/') != nullptr) {
    if (nl + 1 > cap) return ENAMETOOLONG;
    std::memcpy(path, name, nl + 1);
    int err = 0;
    if (IsExecutableFile(path, &err)) return 0;
    if (err != ENOENT || bare == nullptr) return err;
    std::memcpy(path, bare, std::strlen(bare) + 1);  // shorter than name
    if (!IsExecutableFile(path, &err)) return err;
    *foundBare = true;
    return 0;
  }
  const char* dirs = std::getenv("PATH");
  if (dirs == nullptr) dirs = "/usr/local/bin:/usr/bin:/bin";
  bool denied = false;  // found but not runnable: remembered, the search goes on
  for (const char* p = dirs;; ++p) {
    const char* end = std::strchr(p, ':');
    size_t dl = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
    const char* dir = p;
    if (dl == 0) dl = 1, dir = ".";  // an empty entry is the current directory
    if (TryIn(dir, dl, name, path, cap, &denied)) return 0;
    if (bare != nullptr && TryIn(dir, dl, bare, path, cap, &denied)) {
      *foundBare = true;
      return 0;
    }
    if (end == nullptr) break;
    p = end;
  }
  return denied ? EACCES : ENOENT;
}

}  // namespace

namespace plat {

uint16_t LookupProgram(const char* name, char* path, unsigned cap, size_t* found) {
  // Linux programs have no extension: "ls.EXE" is also looked for as "ls", in the same
  // directory before the next one.
  char bare[4096];
  const char* alt = nullptr;
  size_t n = std::strlen(name);
  if (n > 4 && strcasecmp(name + n - 4, ".EXE") == 0) {
    if (n - 4 >= sizeof bare) return ERROR_FILENAME_EXCED_RANGE;
    std::memcpy(bare, name, n - 4);
    bare[n - 4] = '\0';
    alt = bare;
  }
  bool foundBare = false;
  int err = Search(name, alt, path, cap, &foundBare);
  if (err != 0) return PlatExecErrorFromErrno(err);
  *found = foundBare ? n - 4 : n;
  return 0;
}

}  // namespace plat
