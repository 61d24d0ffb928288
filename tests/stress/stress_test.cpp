// The real kestravo binary under load: many monitors at once, large amounts, the smallest
// writes, two writers at once, signals while data stream. Every byte is checked against the
// pattern it was made from, in order.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/harness.h"
#include "tests/support/pattern.h"

namespace {

using kt::kKestravo;
using kt::kTestChild;

using Clock = std::chrono::steady_clock;

constexpr uint64_t kAllGood = UINT64_MAX;

int Left(Clock::time_point deadline) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return ms < 0 ? 0 : static_cast<int>(ms);
}

// One monitor that copies its standard input to its standard output through a cat-like
// child, and what has gone in and come out.
struct Flow {
  kt::Proc p;
  uint64_t seed = 0;
  uint64_t limit = 0;        // bytes to send
  uint64_t sent = 0;
  uint64_t got = 0;
  uint64_t badAt = kAllGood;  // the first byte that came back wrong
  std::vector<char> pending;  // made but not yet written: bytes sent .. sent + size - 1
  size_t pendingAt = 0;
};

bool StartFlow(Flow& f, std::vector<std::string> argv) {
  kt::SpawnOptions o;
  o.argv = std::move(argv);
  if (!kt::Start(o, f.p)) return false;
  for (int fd : {f.p.in, f.p.out}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return true;
}

// Writes as much of the flow's pattern as its input takes now.
bool Feed(Flow& f, uint64_t limit) {
  for (;;) {
    if (f.pendingAt == f.pending.size()) {
      uint64_t next = f.sent;
      if (next >= limit) return true;
      size_t k = static_cast<size_t>(std::min<uint64_t>(65536, limit - next));
      f.pending.resize(k);
      kt::PatternFill(f.seed, next, f.pending.data(), k);
      f.pendingAt = 0;
    }
    ssize_t w = write(f.p.in, f.pending.data() + f.pendingAt, f.pending.size() - f.pendingAt);
    if (w < 0) return errno == EAGAIN || errno == EINTR;
    f.pendingAt += static_cast<size_t>(w);
    f.sent += static_cast<uint64_t>(w);
  }
}

// Reads what the flow's output holds now and checks it; false at a wrong byte or an early end.
bool Drain(Flow& f) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(f.p.out, buf, sizeof buf);
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    if (n == 0) return false;  // the output ended before everything came back
    size_t at = kt::PatternCheck(f.seed, f.got, buf, static_cast<size_t>(n));
    if (at != static_cast<size_t>(n)) {
      f.badAt = f.got + at;
      return false;
    }
    f.got += static_cast<uint64_t>(n);
  }
}

// Sends each flow's pattern to its input and checks what comes out, all flows at once, until
// each has sent its limit and had all of it back; when stop is set, what has been sent by
// then is the limit. Input stays open. False at a fault, or when the time is up.
bool Relay(const std::vector<Flow*>& flows, int timeoutMs, const std::atomic<bool>* stop = nullptr) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    bool stopped = stop != nullptr && stop->load();
    std::vector<pollfd> fds;
    std::vector<Flow*> owner;
    std::vector<bool> isInput;
    bool done = true;
    for (Flow* f : flows) {
      uint64_t limit = stopped ? f->sent : f->limit;
      if (stopped) f->pending.resize(f->pendingAt);  // nothing more goes out
      if (f->sent < limit || f->pendingAt < f->pending.size()) {
        fds.push_back(pollfd{f->p.in, POLLOUT, 0});
        owner.push_back(f);
        isInput.push_back(true);
      }
      if (f->got < limit) {
        fds.push_back(pollfd{f->p.out, POLLIN, 0});
        owner.push_back(f);
        isInput.push_back(false);
      }
      if (f->got < limit || f->sent < limit) done = false;
    }
    if (done) return true;
    int left = Left(deadline);
    if (left == 0) return false;
    // A stop is looked at every 50 ms.
    int wait = stop != nullptr && !stopped ? std::min(left, 50) : left;
    if (poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR) return false;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      Flow& f = *owner[i];
      uint64_t limit = stop != nullptr && stop->load() ? f.sent : f.limit;
      if (!(isInput[i] ? Feed(f, limit) : Drain(f))) return false;
    }
  }
}

// The peak resident memory of a running process in KiB, or -1.
long PeakKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

TEST(Monitors, AHundredAtOnceEachRelayAMebibyteWhole) {
  constexpr int kMonitors = 100;
  std::vector<std::unique_ptr<Flow>> flows;
  std::vector<Flow*> all;
  for (int i = 0; i < kMonitors; ++i) {
    flows.push_back(std::make_unique<Flow>());
    Flow& f = *flows.back();
    f.seed = 1000 + static_cast<uint64_t>(i);
    f.limit = 1 << 20;
    ASSERT_TRUE(StartFlow(f, {kKestravo, kTestChild, "cat"})) << i;
    all.push_back(&f);
  }
  EXPECT_TRUE(Relay(all, 50000));
  for (int i = 0; i < kMonitors; ++i) {
    Flow& f = *flows[static_cast<size_t>(i)];
    EXPECT_EQ(f.badAt, kAllGood) << "monitor " << i << ": first wrong byte";
    EXPECT_EQ(f.got, f.limit) << "monitor " << i;
    kt::CloseInput(f.p);
  }
  for (int i = 0; i < kMonitors; ++i) {
    Flow& f = *flows[static_cast<size_t>(i)];
    fcntl(f.p.out, F_SETFL, fcntl(f.p.out, F_GETFL) & ~O_NONBLOCK);
    ASSERT_TRUE(kt::Finish(f.p)) << i;
    EXPECT_EQ(kt::ExitCode(f.p), 0) << i;
    EXPECT_EQ(f.p.outText, "") << i;  // nothing after the end of the data
  }
}

TEST(Volume, AQuarterGibibyteThroughInputChildAndOutputInLittleMemory) {
  Flow f;
  f.seed = 256;
  f.limit = 256ull << 20;
  ASSERT_TRUE(StartFlow(f, {kKestravo, kTestChild, "cat"}));
  EXPECT_TRUE(Relay({&f}, 50000));
  EXPECT_EQ(f.badAt, kAllGood) << "first wrong byte";
  EXPECT_EQ(f.got, f.limit);
  // All of it has passed and the monitor still runs (its child waits for more input): its
  // peak is the peak of the whole relay. A leak guard, not a speed or size target.
  long peak = PeakKiB(f.p.pid);
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 8 * 1024) << "peak resident memory in KiB";
  kt::CloseInput(f.p);
  fcntl(f.p.out, F_SETFL, fcntl(f.p.out, F_GETFL) & ~O_NONBLOCK);
  ASSERT_TRUE(kt::Finish(f.p));
  EXPECT_EQ(kt::ExitCode(f.p), 0);
  EXPECT_EQ(f.p.outText, "");
}

TEST(Writes, AHundredThousandOneByteWritesAllArriveInOrder) {
  constexpr size_t kBytes = 100000;
  constexpr uint64_t kSeed = 7;
  kt::Result r = kt::Run({kKestravo, kTestChild, "trickle", std::to_string(kBytes), std::to_string(kSeed)});
  EXPECT_EQ(r.code, 0);
  ASSERT_EQ(r.out.size(), kBytes);
  EXPECT_EQ(kt::PatternCheck(kSeed, 0, r.out.data(), r.out.size()), kBytes) << "first wrong byte";
}

TEST(Writes, TwoThreadsOnOutputAndErrorTearNoRecord) {
  constexpr uint32_t kRecords = 20000;
  kt::Result r = kt::Run({kKestravo, kTestChild, "records", std::to_string(kRecords)});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  // The output is the two streams' records, each whole, each stream's in its order.
  std::map<char, uint32_t> next = {{'O', 0}, {'E', 0}};
  size_t at = 0;
  char expect[kt::kRecordMax];
  while (at < r.out.size()) {
    ASSERT_GE(r.out.size() - at, kt::kRecordHead) << "a cut record at " << at;
    char stream = r.out[at];
    ASSERT_TRUE(next.count(stream) != 0) << "no record starts at " << at;
    uint32_t seq = next[stream];
    size_t len = kt::RecordMake(stream, seq, expect);
    ASSERT_EQ(r.out.compare(at, len, expect, len), 0)
        << "record " << stream << seq << " is not whole at " << at << ": "
        << kt::Hex(r.out.substr(at, kt::kRecordHead));
    next[stream] = seq + 1;
    at += len;
  }
  EXPECT_EQ(next['O'], kRecords);
  EXPECT_EQ(next['E'], kRecords);
}

// What the child tells on its report pipe: "r" once it counts, "a" for each signal handled,
// "count N\n" at its end. Reads until done says so, the pipe ends, or the time is up.
template <typename Done>
bool ReadReport(int fd, std::string& told, Done done, int timeoutMs = 20000) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    pollfd f{fd, POLLIN, 0};
    int left = Left(deadline);
    if (left == 0 || poll(&f, 1, left) <= 0) return false;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) return done();  // the child has gone
    if (n > 0) told.append(buf, static_cast<size_t>(n));
  }
  return true;
}

TEST(Signals, AStormOfPassedOnSignalsWhileDataStreamLosesNothing) {
  constexpr int kPaced = 5000;   // each handled before the next is sent
  constexpr int kBurst = 20000;  // sent at once: pending ones merge, at least one arrives
  kt::TempDir dir;
  std::string fifo = dir.path + "/report";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int report = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(report, 0);
  Flow f;
  f.seed = 99;
  f.limit = 4096;
  ASSERT_TRUE(StartFlow(f, {kKestravo, kTestChild, "sigcat", fifo}));
  std::string told;
  auto handled = [&] { return static_cast<int>(std::count(told.begin(), told.end(), 'a')); };
  ASSERT_TRUE(ReadReport(report, told, [&] { return !told.empty(); }));
  ASSERT_EQ(told, "r");
  // The storm begins once data have come back through the monitor: its relays run, so the
  // start of its child is complete; the child alone being ready is not enough.
  ASSERT_TRUE(Relay({&f}, 20000));
  f.limit = 1ull << 30;  // a bound only: the stream ends when the storm is over

  std::atomic<bool> stop{false};
  std::atomic<bool> streamed{false}, endedEarly{false};
  std::thread data([&] {
    streamed = Relay({&f}, 60000, &stop);
    endedEarly = !stop.load();
  });
  int paced = 0;
  for (int i = 1; i <= kPaced; ++i) {
    kill(f.p.pid, SIGUSR1);
    if (!ReadReport(report, told, [&] { return handled() >= i; })) break;
    paced = handled();
  }
  for (int i = 0; i < kBurst; ++i) kill(f.p.pid, SIGUSR1);
  bool burstArrived = ReadReport(report, told, [&] { return handled() > paced; });
  stop = true;
  data.join();
  kt::CloseInput(f.p);
  // The child tells its count at the end of its input; then its end closes the pipe.
  ReadReport(report, told, [] { return false; });
  close(report);
  fcntl(f.p.out, F_SETFL, fcntl(f.p.out, F_GETFL) & ~O_NONBLOCK);
  ASSERT_TRUE(kt::Finish(f.p));

  EXPECT_EQ(paced, kPaced) << "a paced signal did not reach the child";
  EXPECT_TRUE(burstArrived);
  int count = handled();
  EXPECT_GT(count, kPaced);
  EXPECT_LE(count, kPaced + kBurst);
  EXPECT_EQ(told, "r" + std::string(static_cast<size_t>(count), 'a') + "count " +
                      std::to_string(count) + "\n");
  EXPECT_TRUE(streamed);
  EXPECT_FALSE(endedEarly) << "the data ended before the storm did";
  EXPECT_GT(f.sent, 0u);
  EXPECT_EQ(f.badAt, kAllGood) << "first wrong byte";
  EXPECT_EQ(f.got, f.sent);
  EXPECT_EQ(f.p.outText, "");
  EXPECT_EQ(kt::ExitCode(f.p), 23) << "the monitor's exit code is the child's";
}

}  // namespace
