// A standard input that is a file is left where the child stopped reading: what the input relay
// took and the child did not goes back (the file's position moves back), so that the next
// reader of the file gets it, as after head(1). Pipes and terminals, where nothing can go
// back, end as ever.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/harness.h"

namespace {

using kt::kKestravo;
using kt::kTestChild;

// Numbered lines, far more than the child's input pipe and the relay's piece hold together.
std::string Lines(int n) {
  std::string text;
  for (int i = 1; i <= n; ++i) text += std::to_string(i) + "\n";
  return text;
}

// Bytes of every value in an order that does not repeat soon.
std::string Noise(size_t n) {
  std::string text(n, '\0');
  uint32_t x = 2463534242u;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    text[i] = static_cast<char>(x);
  }
  return text;
}

// Each case is a shell line whose standard input comes from a file, with the monitor in it
// and a reader of the same file after it: the output is what the monitor's child and that
// reader got between them.
TEST(PutBack, AFileIsLeftWhereTheChildStoppedReading) {
  kt::TempDir dir;
  const std::string three = "a\nb\nc\n", big = Lines(200000), noise = Noise(300000);
  const std::string f = dir.File("three", three), b = dir.File("big", big), n = dir.File("noise", noise);
  const std::string k = kKestravo + " ", child = k + kTestChild + " ";
  struct Row {
    const char* what;
    std::string line, out;
  } rows[] = {
      {"a shell loop whose body reads nothing", "while read l; do " + k + "true; echo $l; done < " + f,
       three},
      {"a child that reads nothing, more than the pipe holds",
       "{ " + child + "exit 3; echo \"status $?\"; cat; } < " + b, "status 3\n" + big},
      {"a child that reads part", "{ " + child + "take 1000; cat; } < " + n, noise},
      {"a child that reads one byte", "{ " + child + "take 1; cat; } < " + f, three},
      {"a child that reads all", "{ " + child + "cat; cat; } < " + f, three},
      {"a child that closes its input and goes on",
       "{ " + k + "/bin/sh -c 'exec <&-; echo closed'; cat; } < " + b, "closed\n" + big},
      {"the debug form", "{ " + k + "DEBUG " + kTestChild + " 'PARMS(take 2)' >/dev/null; cat; } < " + f,
       "b\nc\n"},
      {"one monitor after another", "{ " + child + "take 2; " + child + "take 2; cat; } < " + f, three},
  };
  for (const Row& r : rows) {
    kt::Result res = kt::Run({"/bin/sh", "-c", r.line});
    EXPECT_EQ(res.code, 0) << r.what;
    EXPECT_EQ(res.out.size(), r.out.size()) << r.what;
    EXPECT_TRUE(res.out == r.out) << r.what;
    EXPECT_EQ(res.err, "") << r.what;
  }
}

// head(1) reads its pipe in blocks and cannot seek back on it, so what it took is its own
// (one block at most); the rest of the file is the next reader's, exactly the file's tail,
// with nothing that the relay read ahead for it missing.
TEST(PutBack, HeadLeavesTheRestOfTheFileForTheNextReader) {
  kt::TempDir dir;
  const std::string big = Lines(200000);
  const std::string b = dir.File("big", big);
  kt::Result res = kt::Run({"/bin/sh", "-c", "{ " + kKestravo + " head -n 1; cat; } < " + b});
  EXPECT_EQ(res.code, 0);
  ASSERT_EQ(res.out.rfind("1\n", 0), 0u);
  const std::string rest = res.out.substr(2);
  constexpr size_t kHeadBlock = 16384;  // more than the block head reads
  ASSERT_GE(rest.size() + kHeadBlock, big.size()) << "what the relay read ahead was lost";
  EXPECT_TRUE(big.compare(big.size() - rest.size(), rest.size(), rest) == 0)
      << "the next reader did not get the file's tail";
}

// Runs the monitor with the descriptor fd as its standard input (its position as it stands)
// and its output into the file out; its exit code, or -1.
int RunOnDescriptor(int fd, const std::vector<std::string>& args, const std::string& out) {
  std::vector<std::string> argv = {kKestravo};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> ptrs;
  for (std::string& a : argv) ptrs.push_back(a.data());
  ptrs.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (o < 0 || dup2(fd, 0) < 0 || dup2(o, 1) < 0 || dup2(o, 2) < 0) _exit(99);
    for (int d = 3; d < 1024; ++d) close(d);
    signal(SIGPIPE, SIG_DFL);
    execv(ptrs[0], ptrs.data());
    _exit(98);
  }
  int status = 0;
  if (pid < 0 || !kt::WaitChild(pid, status)) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A position beyond 4 GiB goes back as well: the move has 64 bits.
TEST(PutBack, APositionBeyondFourGiBGoesBack) {
  kt::TempDir dir;
  const std::string name = dir.path + "/sparse", out = dir.path + "/out";
  int fd = open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  const off_t at = (off_t{1} << 32) + 100;
  if (ftruncate(fd, at + 100000) != 0) {
    close(fd);
    GTEST_SKIP() << "the file system refuses a file beyond 4 GiB: " << std::strerror(errno);
  }
  ASSERT_EQ(pwrite(fd, "tail line\n", 10, at), 10);
  ASSERT_EQ(lseek(fd, at, SEEK_SET), at);
  EXPECT_EQ(RunOnDescriptor(fd, {kt::kTestChildPath, "exit", "0"}, out), 0);
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), at);
  EXPECT_EQ(RunOnDescriptor(fd, {kt::kTestChildPath, "take", "5"}, out), 0);
  EXPECT_EQ(kt::ReadFile(out), "tail ");
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), at + 5);
  close(fd);
}

// A pipe or a terminal cannot take anything back: the monitor does not wait for its input
// relay there, which may wait for input that never comes, and ends with the child.
TEST(PutBack, PipesAndTerminalsEndWithTheChildAsEver) {
  for (kt::Io in : {kt::Io::Pipe, kt::Io::Tty}) {
    kt::SpawnOptions o;
    o.argv = {kKestravo, kTestChild, "exit", "3"};
    o.in = in;
    o.terminal = in == kt::Io::Tty;
    kt::Proc p;
    ASSERT_TRUE(kt::Start(o, p));
    if (in == kt::Io::Pipe) kt::Send(p, "unread\n");  // and the pipe stays open
    ASSERT_TRUE(kt::Finish(p)) << (in == kt::Io::Pipe ? "pipe" : "terminal");
    EXPECT_EQ(kt::ExitCode(p), 3);
  }
}

}  // namespace
