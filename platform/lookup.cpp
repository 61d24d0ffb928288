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

// As execvp looks a name up: with a "/" it is a path, otherwise each PATH directory in turn.
int Search(const char* name, char* path, unsigned cap) {
  size_t nl = std::strlen(name);
  if (nl == 0) return ENOENT;
  if (std::strchr(name, '/') != nullptr) {
    if (nl + 1 > cap) return ENAMETOOLONG;
    std::memcpy(path, name, nl + 1);
    int err = 0;
    return IsExecutableFile(path, &err) ? 0 : err;
  }
  const char* dirs = std::getenv("PATH");
  if (dirs == nullptr) dirs = "/usr/local/bin:/usr/bin:/bin";
  int result = ENOENT;
  for (const char* p = dirs;; ++p) {
    const char* end = std::strchr(p, ':');
    size_t dl = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
    if (dl == 0) dl = 1, p = ".";  // an empty entry is the current directory
    if (dl + 1 + nl + 1 <= cap) {
      std::memcpy(path, p, dl);
      path[dl] = '/';
      std::memcpy(path + dl + 1, name, nl + 1);
      int err = 0;
      if (IsExecutableFile(path, &err)) return 0;
      if (err == EACCES) result = EACCES;  // found but not runnable: remembered, search goes on
    }
    if (end == nullptr) break;
    p = end;
  }
  return result;
}

}  // namespace

namespace plat {

uint16_t LookupProgram(const char* name, char* path, unsigned cap, bool* stripped) {
  *stripped = false;
  int err = Search(name, path, cap);
  size_t n = std::strlen(name);
  // Linux programs have no extension: "ls.EXE" that is not found is looked up as "ls".
  if (err == ENOENT && n > 4 && strcasecmp(name + n - 4, ".EXE") == 0) {
    char bare[4096];
    if (n - 4 >= sizeof bare) return ERROR_FILENAME_EXCED_RANGE;
    std::memcpy(bare, name, n - 4);
    bare[n - 4] = '\0';
    err = Search(bare, path, cap);
    *stripped = err == 0;
  }
  return err == 0 ? 0 : PlatExecErrorFromErrno(err);
}

}  // namespace plat
