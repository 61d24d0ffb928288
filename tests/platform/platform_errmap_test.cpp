// The error path of the platform layer: the readings that the translation table and the
// start of a program give, shown where the system really produces them (the failures of a
// real open, a symbolic-link loop, a process or thread limit).
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/os2.h"
#include "tests/support/pidns.h"
#include "tests/support/proc.h"

namespace {

// ---- the translation table ----

// Each value as the table reads it and as the start of a program does: a start reads a few
// values its own way, every other one as the table (kAsTable).
constexpr uint16_t kAsTable = 0xFFFF;

struct ErrnoRow {
  int err;
  uint16_t table;  // PlatErrorFromErrno
  uint16_t start;  // PlatExecErrorFromErrno
};

const ErrnoRow kErrnoRows[] = {
    {ENOENT, 2, 2},          {EMFILE, 4, kAsTable},         {EACCES, 5, 5},
    {EPERM, 5, kAsTable},    {EBADF, 6, kAsTable},          {ENOMEM, 8, 8},
    {EROFS, 19, kAsTable},   {EIO, 31, kAsTable},           {ETXTBSY, 32, 5},
    {EEXIST, 80, kAsTable},  {EINVAL, 87, kAsTable},        {EPIPE, 109, kAsTable},
    {ENOSPC, 112, kAsTable}, {ENOEXEC, 193, 193},           {ENAMETOOLONG, 206, kAsTable},
    {ELOOP, 3, 3},           {EAGAIN, 8, 8},                {ENOTDIR, 3, 2},
    {ELIBBAD, 31, 193},      {E2BIG, 31, 8},                {0, 0, 0},
};

TEST(ErrorTable, TranslatesTheDocumentedErrnoValues) {
  for (const ErrnoRow& r : kErrnoRows)
    EXPECT_EQ(PlatErrorFromErrno(r.err), r.table) << std::strerror(r.err);
}

TEST(ErrorPath, TableAndStartReadings) {
  for (const ErrnoRow& r : kErrnoRows) {
    uint16_t start = r.start == kAsTable ? r.table : r.start;
    EXPECT_EQ(PlatExecErrorFromErrno(r.err), start) << std::strerror(r.err);
  }
}

// ---- a real open ----

uint16_t Open(const std::string& name, uint16_t openMode) {
  uint16_t h = 0, action = 0;
  uint16_t rc = DosOpen(name.c_str(), &h, &action, 0, 0, 0x0001, openMode, 0);
  if (rc == 0) DosClose(h);
  return rc;
}

// Runs fn in a child process, so that it may change its user or its limits; its result
// comes back as the exit status.
int InChild(const std::function<int()>& fn) {
  pid_t pid = fork();
  if (pid == 0) _exit(fn());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The failures of a real open, each provoked on the system itself.
TEST(ErrorTable, ProvokedThroughDosOpen) {
  kt::TempDir dir;
  std::string secret = dir.File("secret", "x");
  chmod(secret.c_str(), 0600);
  chmod(dir.path.c_str(), 0755);
  std::string plain = dir.File("plain", "x");
  struct Row {
    const char* what;
    std::function<int()> open;
    int code;
  } rows[] = {
      {"missing file", [&] { return Open(dir.path + "/none", 0x0040); }, 2},
      {"missing directory", [&] { return Open(dir.path + "/nodir/none", 0x0040); }, 3},
      {"a file in place of a directory", [&] { return Open(plain + "/none", 0x0040); }, 3},
      {"name too long", [&] { return Open(dir.path + "/" + std::string(300, 'n'), 0x0040); }, 206},
      {"no permission", [&] {
         return InChild([&] { return setuid(65534) == 0 ? Open(secret, 0x0040) : 100; });
       }, 5},
      {"descriptor table full", [&] {
         return InChild([&] {
           int fd = open("/dev/null", O_RDONLY);
           rlimit lim{static_cast<rlim_t>(fd), static_cast<rlim_t>(fd)};
           return setrlimit(RLIMIT_NOFILE, &lim) == 0 ? Open(plain, 0x0040) : 100;
         });
       }, 4},
  };
  for (const Row& r : rows) EXPECT_EQ(r.open(), r.code) << r.what;

  // A program that runs cannot be opened for writing.
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  EXPECT_EQ(Open(self, 0x0041), 32);

  // A read-only file system where one can be mounted here.
  std::string ro = dir.path + "/ro";
  mkdir(ro.c_str(), 0755);
  if (mount("none", ro.c_str(), "tmpfs", MS_RDONLY, nullptr) != 0) {
    GTEST_SKIP() << "no read-only mount possible: " << std::strerror(errno);
  }
  uint16_t h = 0, action = 0;
  EXPECT_EQ(DosOpen((ro + "/new").c_str(), &h, &action, 0, 0, 0x0011, 0x0041, 0), 19);
  umount(ro.c_str());
}

TEST(ErrorPath, ASymbolicLinkLoopIsPathNotFound) {
  kt::TempDir dir;
  std::string a = dir.path + "/a", b = dir.path + "/b";
  ASSERT_EQ(symlink(b.c_str(), a.c_str()), 0);
  ASSERT_EQ(symlink(a.c_str(), b.c_str()), 0);
  uint16_t hf = 0, action = 0;
  // Open if it exists, and open or create: both follow the loop.
  EXPECT_EQ(DosOpen(a.c_str(), &hf, &action, 0, 0, 0x01, 0x40, 0), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(DosOpen(a.c_str(), &hf, &action, 0, 0, 0x11, 0x41, 0), ERROR_PATH_NOT_FOUND);
  std::string inside = a + "/file";
  EXPECT_EQ(DosOpen(inside.c_str(), &hf, &action, 0, 0, 0x01, 0x40, 0), ERROR_PATH_NOT_FOUND);
}

// ---- a process and thread limit ----
//
// RLIMIT_NPROC counts the processes and threads of a user, and is not enforced for root: the
// child takes an unprivileged identity first, then the limit 0, so that it can create no
// process and no thread at all.

constexpr int kSkipNoSwitch = 77;  // the child could not take the unprivileged identity
constexpr int kSkipNoExec = 78;    // the program cannot be run under that identity
constexpr int kTimeoutMs = 20000;

bool DropToLimit(bool limit) {
  if (geteuid() == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kt::kNobody) != 0 || setuid(kt::kNobody) != 0) return false;
  } else if (!limit) {
    return false;  // the identity is the point of the test, not the limit
  }
  if (!limit) return true;
  rlimit none{0, 0};
  return setrlimit(RLIMIT_NPROC, &none) == 0;
}

struct Limited {
  int code = -1;     // exit status of the child, or -1 (killed at the time limit)
  std::string out;   // what it wrote to its standard output and error
};

// Runs body in a child under the unprivileged identity (with the limit in place when limit
// is true), its output on a pipe; every wait bounded.
template <typename Body>
Limited RunLimited(Body body, bool limit = true) {
  Limited result;
  int p[2];
  if (pipe(p) != 0) return result;
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    dup2(p[1], 1);
    dup2(p[1], 2);
    if (p[1] > 2) close(p[1]);
    if (!DropToLimit(limit)) _exit(kSkipNoSwitch);
    _exit(body());
  }
  close(p[1]);
  if (pid < 0) {
    close(p[0]);
    return result;
  }
  // The pipe's end of data comes when the child (or the program it became) has ended.
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  char buf[512];
  for (;;) {
    pollfd f{p[0], POLLIN, 0};
    if (poll(&f, 1, kTimeoutMs) <= 0) break;
    ssize_t n = read(p[0], buf, sizeof buf);
    if (n <= 0) break;
    result.out.append(buf, static_cast<size_t>(n));
  }
  close(p[0]);
  if (pidfd >= 0) {
    pollfd f{pidfd, POLLIN, 0};
    if (poll(&f, 1, kTimeoutMs) <= 0) kill(pid, SIGKILL);
    close(pidfd);
  }
  int st = 0;
  if (waitpid(pid, &st, 0) == pid && WIFEXITED(st)) result.code = WEXITSTATUS(st);
  return result;
}

TEST(ErrorPath, AProcessLimitIsInsufficientMemory) {
  // Where the build's folders are closed to the unprivileged user (a checkout in root's home),
  // a copy of the program in a folder of the test's own, open to every user.
  kt::TempDir dir;
  std::string copy = KESTRAVO_PATH;
  if (geteuid() == 0 && !kt::WhyCannotRun(kt::kNobody, {copy}).empty()) {
    copy = dir.path + "/kestravo";
    std::error_code ec;
    std::filesystem::copy_file(KESTRAVO_PATH, copy, ec);
    chmod(copy.c_str(), 0755);
    chmod(dir.path.c_str(), 0755);
  }
  const char* program = copy.c_str();
  Limited r = RunLimited([program] {
    if (access(program, X_OK) != 0) return kSkipNoExec;
    char* argv[] = {const_cast<char*>("kestravo"), const_cast<char*>("sh"),
                    const_cast<char*>("-c"), const_cast<char*>("exit 0"), nullptr};
    char* envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
    kt::DefaultSignals();
    execve(program, argv, envp);
    return errno == EACCES ? kSkipNoExec : 126;
  });
  if (r.code == kSkipNoSwitch) GTEST_SKIP() << "cannot take an unprivileged identity here";
  if (r.code == kSkipNoExec) GTEST_SKIP() << "the program cannot be run by an unprivileged user";
  EXPECT_EQ(r.code, 127) << r.out;
  EXPECT_EQ(r.out.rfind("ERROR: Insufficient memory\n", 0), 0u) << r.out;
}

void Nothing(uint16_t, uint16_t) {}

TEST(ErrorPath, AThreadLimitIsInsufficientMemoryWhereverAThreadStarts) {
  // The codes of every place that starts a thread or a process, as bytes on the output.
  Limited r = RunLimited([] {
    uint16_t stack[2] = {0, 0};
    uint16_t tid = 0;
    uint16_t codes[4];
    codes[0] = DosCreateThread(Nothing, &tid, stack);
    uint16_t keep[] = {0};
    bool own = false;
    codes[1] = PlatCreateThreadWithHandles(Nothing, &tid, stack, keep, 1, &own);
    uint16_t rd = 0, wr = 0;
    volatile uint32_t sem = 0;
    uint16_t err = 0, got = 0;
    char buf[4];
    if (DosMakePipe(&rd, &wr, 1) != 0) return 1;
    codes[2] = DosCall150(rd, &sem, &err, buf, sizeof buf, &got);
    uint16_t sel = 0, off = 0;
    if (DosGetEnv(&sel, &off) != 0) return 1;
    char args[] = "sh\0-c \"exit 0\"\0";
    char failing[64];
    RESULTCODES rc{};
    codes[3] = DosExecPgm(failing, sizeof failing, 0, args, FarPtr{sel, 0}, &rc, "/bin/sh");
    return write(1, codes, sizeof codes) == static_cast<ssize_t>(sizeof codes) ? 0 : 1;
  });
  if (r.code == kSkipNoSwitch) GTEST_SKIP() << "cannot take an unprivileged identity here";
  ASSERT_EQ(r.code, 0);
  ASSERT_EQ(r.out.size(), 4 * sizeof(uint16_t));
  uint16_t codes[4];
  std::memcpy(codes, r.out.data(), sizeof codes);
  const char* where[] = {"DosCreateThread", "PlatCreateThreadWithHandles", "DosCall150",
                         "DosExecPgm"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(codes[i], ERROR_NOT_ENOUGH_MEMORY) << where[i];
}

// ---- program lookup ----

// Runs name with the parameter text params through DosExecPgm, PATH set to path; the
// program's result code, or the start's error + 1000.
int ExecWithPath(const std::string& path, const char* name, const char* params = "") {
  std::string saved = getenv("PATH") != nullptr ? getenv("PATH") : "";
  setenv("PATH", path.c_str(), 1);
  uint16_t sel = 0, off = 0;
  uint16_t rc = DosGetEnv(&sel, &off);
  std::string block = name;
  block.push_back('\0');
  block.append(params);
  block.push_back('\0');
  char failing[64];
  RESULTCODES codes{};
  if (rc == 0) rc = DosExecPgm(failing, sizeof failing, 0, block.data(), FarPtr{0, 0}, &codes, name);
  setenv("PATH", saved.c_str(), 1);
  return rc != 0 ? 1000 + rc : codes.codeResult;
}

TEST(ErrorPath, ANameWithTheExtensionIsTriedBareInEachDirectoryBeforeTheNext) {
  kt::TempDir dir;
  std::string first = dir.path + "/first", second = dir.path + "/second";
  ASSERT_EQ(mkdir(first.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(second.c_str(), 0755), 0);
  std::string bare = dir.File("first/prog", "#!/bin/sh\nexit 11\n");
  std::string withExt = dir.File("second/prog.EXE", "#!/bin/sh\nexit 22\n");
  ASSERT_EQ(chmod(bare.c_str(), 0755), 0);
  ASSERT_EQ(chmod(withExt.c_str(), 0755), 0);
  EXPECT_EQ(ExecWithPath(first + ":" + second, "prog.EXE"), 11);
  EXPECT_EQ(ExecWithPath(second + ":" + first, "prog.EXE"), 22);
  EXPECT_EQ(ExecWithPath(second, "prog"), 1000 + ERROR_FILE_NOT_FOUND);
}

TEST(ErrorPath, ADirectoryThatCannotBeSearchedDoesNotHideALaterProgram) {
  // The temporary directory is its owner's only: an unprivileged user cannot search it.
  kt::TempDir dir;
  std::string denied = dir.path;
  Limited r = RunLimited(
      [denied] {
        int code = ExecWithPath(denied + ":/usr/bin:/bin", "sh.EXE", "-c \"exit 0\"");
        return code == 0 ? 0 : code % 256 == 0 ? 1 : code % 256;
      },
      false);
  if (r.code == kSkipNoSwitch) GTEST_SKIP() << "cannot take an unprivileged identity here";
  EXPECT_EQ(r.code, 0) << r.out;
}

}  // namespace
