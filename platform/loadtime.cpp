// The load-time setup: runs when the program is loaded, before any module starts.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/internal.h"
#include "platform/session/session.h"

namespace {

int g_argc = 0;
char** g_argv = nullptr;

}  // namespace

// Captures argv; a standard handle that is closed gets /dev/null, so that no pipe or file of
// ours takes its number by accident, opened the other way round (read-only for handles 1 and
// 2, write-only for handle 0) so that it still acts as the closed handle: a write to a
// standard output or error that was closed (or to a duplicate of it, as the output relay's
// target is) fails with 6, and so does a read of a standard input that was closed, where the
// null device open both ways would take every byte and say nothing. Writes to a broken pipe
// come back as 109 instead of ending the process. External, so that the link can name it: the build makes every program
// that uses the layer take this file (see CMakeLists.txt), whichever calls it uses.
extern "C" void PlatLoadTimeSetup(int argc, char** argv, char**) {
  // A copy of the pointers: a program may rearrange its argv (option parsers do).
  g_argv = static_cast<char**>(std::calloc(static_cast<size_t>(argc) + 1, sizeof(char*)));
  if (g_argv != nullptr) {
    for (int i = 0; i < argc; ++i) g_argv[i] = argv[i];
    g_argc = argc;
  }
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int n = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
      if (n >= 0 && n != fd) {
        dup2(n, fd);
        close(n);
      }
    }
  }
  plat::SigNoteLoadDispositions();  // before anything changes them
  signal(SIGPIPE, SIG_IGN);
}

namespace {

__attribute__((section(".init_array"), used)) void (*const g_loadTimeSetup)(int, char**, char**) =
    PlatLoadTimeSetup;

}  // namespace

namespace plat {

int LoadArgc() { return g_argc; }
char** LoadArgv() { return g_argv; }

}  // namespace plat
