// A relay passes the child's output on in pieces of at most 256 bytes, on either road: moved
// inside the system (splice), where each piece takes a slot of its own in a pipe; or read and
// written, where each piece is one write. The tests look at the pieces themselves, so that a
// piece of 257 bytes, or of 4096, fails them.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/harness.h"

namespace {

constexpr size_t kPiece = 256;

// Starts kestravo with the test child's command, its standard output on out, standard input
// from /dev/null.
pid_t StartOn(const std::vector<std::string>& args, int out) {
  std::vector<std::string> line = {kt::kKestravo, kt::kTestChild};
  line.insert(line.end(), args.begin(), args.end());
  pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out, 1);
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    std::vector<char*> argv;
    for (std::string& a : line) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string path = std::string("PATH=") + TESTCHILD_DIR + ":/usr/bin:/bin";
    char* envp[] = {path.data(), nullptr};
    kt::DefaultSignals();
    execve(argv[0], argv.data(), envp);
    _exit(126);
  }
  return pid;
}

// The bytes of the child's "grow" command: 0..255 over and over.
std::string Grown(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 256);
  return s;
}

// Read and written: each piece is one write, and a socket of records keeps each write a
// record of its own. The child writes 1000 bytes in one write, which its pipe takes whole,
// so the relay finds all of them at its first read: three full pieces and the rest.
TEST(Pieces, ReadAndWrittenEachPieceIsOneWriteOfAtMost256Bytes) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
  pid_t pid = StartOn({"grow", "65536", "1000"}, sv[1]);
  close(sv[1]);
  std::vector<size_t> sizes;
  std::string got;
  for (;;) {
    pollfd p{sv[0], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    char buf[8192];
    ssize_t n = recv(sv[0], buf, sizeof buf, 0);
    if (n <= 0) break;
    sizes.push_back(static_cast<size_t>(n));
    got.append(buf, static_cast<size_t>(n));
  }
  close(sv[0]);
  int st = 0;
  ASSERT_TRUE(kt::WaitChild(pid, st));
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  EXPECT_EQ(sizes, (std::vector<size_t>{kPiece, kPiece, kPiece, 1000 - 3 * kPiece}));
  EXPECT_TRUE(got == Grown(1000));
}

// Spliced: each piece takes a slot of its own (a page) in the target pipe, whatever its
// size. The monitor's output is a pipe of 64 slots that nobody reads for a while; the child
// writes 20000 bytes in one write, which its pipe takes whole: the relay splices pieces until
// the 64 slots are full, and then the pipe holds 64 pieces, 64 * 256 bytes, and no more.
TEST(Pieces, SplicedEachPieceIsASlotOf256Bytes) {
  const long page = sysconf(_SC_PAGESIZE);
  ASSERT_EQ(page % static_cast<long>(kPiece), 0) << "pieces of a page each lie inside one page";
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  constexpr int kSlots = 64;  // the fewest that a relay splices into
  ASSERT_GE(fcntl(out[0], F_SETPIPE_SZ, static_cast<int>(kSlots * page)), 0);
  constexpr size_t kWritten = 20000;  // more than 64 pieces, less than the child's pipe holds
  pid_t pid = StartOn({"grow", "65536", std::to_string(kWritten)}, out[1]);
  close(out[1]);
  // The pipe fills up to its slots; a relay whose pieces were larger or smaller than 256
  // bytes would fill it with another number of bytes.
  int held = 0;
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       held < static_cast<int>(kSlots * kPiece) && std::chrono::steady_clock::now() < deadline;) {
    ASSERT_EQ(ioctl(out[0], FIONREAD, &held), 0);
    if (held < static_cast<int>(kSlots * kPiece)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Then the relay waits for room, and so every thread of the monitor sleeps: what the pipe
  // holds now is all it takes.
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
    kt::WaitAsleep(static_cast<pid_t>(std::stol(task.path().filename().string())));
  ASSERT_EQ(ioctl(out[0], FIONREAD, &held), 0);
  EXPECT_EQ(held, static_cast<int>(kSlots * kPiece));
  std::string got;
  char buf[65536];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int st = 0;
  ASSERT_TRUE(kt::WaitChild(pid, st));
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  EXPECT_TRUE(got == Grown(kWritten)) << got.size() << " bytes";
}

}  // namespace
