// Program lookup as a start does it: a program missing, not runnable or of no known format
// is reported and leaves no process behind; a name with the extension is also tried without
// it, and an empty entry of the PATH is the current directory.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/os2.h"
#include "tests/support/proc.h"

namespace {

TEST(Programs, LookupFailuresAreReportedAndLeaveNoProcess) {
  kt::TempDir dir;
  // Bytes of no known format, and no text: the system refuses them and no shell reads them.
  std::string text = dir.File("notaprogram", std::string("\x01\x02\0\x03 binary\n", 12));
  chmod(text.c_str(), 0755);
  std::string noexec = dir.File("noexec", "#!/bin/sh\n");
  uint16_t sel, off;
  ASSERT_EQ(DosGetEnv(&sel, &off), 0);
  struct Row {
    std::string name;
    uint16_t code;
  } rows[] = {{"/nonexistent/prog", 2}, {"kestravo-no-such-program", 2}, {noexec, 5}, {text, 193},
              {"sh.EXE", 0}, {"sh.exe", 0}, {"SH.exe", 2}};
  for (const Row& r : rows) {
    std::string block = r.name;
    block.append("\0-c \"exit 0\"\0", 14);
    char failing[128];
    RESULTCODES codes{};
    EXPECT_EQ(DosExecPgm(failing, sizeof failing, 0, block.data(), FarPtr{sel, 0}, &codes,
                         r.name.c_str()),
              r.code)
        << r.name;
  }
  // Found on the PATH but not runnable: access denied, not "not found".
  std::string path = std::getenv("PATH");
  setenv("PATH", (dir.path + ":" + path).c_str(), 1);
  char failing[128];
  RESULTCODES codes{};
  std::string block("noexec\0\0", 8);
  EXPECT_EQ(DosExecPgm(failing, sizeof failing, 0, block.data(), FarPtr{sel, 0}, &codes, "noexec"), 5);
  // An empty entry of the PATH is the current directory.
  std::string here = dir.File("kv-here", "#!/bin/sh\nexit 7\n");
  chmod(here.c_str(), 0755);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  setenv("PATH", "/nonexistent:", 1);
  std::string hereBlock("kv-here\0\0", 9);
  EXPECT_EQ(DosExecPgm(failing, sizeof failing, 0, hereBlock.data(), FarPtr{sel, 0}, &codes, "kv-here"), 0);
  EXPECT_EQ(codes.codeResult, 7);
  EXPECT_EQ(chdir(cwd), 0);
  setenv("PATH", path.c_str(), 1);
  int st;
  EXPECT_EQ(waitpid(-1, &st, WNOHANG), -1);  // no child left behind
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
