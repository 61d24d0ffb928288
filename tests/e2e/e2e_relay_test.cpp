// The relays copy every byte unchanged, whatever the monitor's standard handles are: pipes
// and files (moved inside the system), an appended file (which the system will not move so,
// read and written instead) and a terminal (read and written).
#include <signal.h>

#include <algorithm>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/harness.h"

namespace {

using kt::Io;

struct Row {
  const char* name;
  Io in, out;
  bool append;  // the output file opened for appending
};

// What is typed at once: less than the terminal holds.
constexpr size_t kTypedPart = 2048;

const Row kRows[] = {
    {"PipeToPipe", Io::Pipe, Io::Pipe, false},
    {"FileToFile", Io::File, Io::File, false},
    {"FileToPipe", Io::File, Io::Pipe, false},
    {"PipeToFile", Io::Pipe, Io::File, false},
    {"PipeToAppendedFile", Io::Pipe, Io::File, true},
    {"TerminalToPipe", Io::Tty, Io::Pipe, false},
    {"PipeToTerminal", Io::Pipe, Io::Tty, false},
};

// Bytes of every value in an order that never repeats (a pseudo-random run), so that a
// piece lost, doubled or swapped shows, and the end of each part can be looked for. Typed at
// a terminal, the interrupt key (3) and the zero byte (the terminal's unset quit and suspend
// keys) would be signals.
std::string Pattern(size_t size, bool typed) {
  std::string s;
  uint32_t x = 2463534242u;
  while (s.size() < size) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    char c = static_cast<char>(x & 0xFF);
    if (typed && (c == 3 || c == 0)) continue;
    s += c;
  }
  return s;
}


class Relay : public ::testing::TestWithParam<Row> {};

TEST_P(Relay, EveryByteArrivesUnchanged) {
  const Row& row = GetParam();
  kt::TempDir dir;
  // More than a pipe holds, in an odd size: many full pieces and a short last one.
  const std::string data = Pattern(row.in == Io::Tty ? 100001 : 300001, row.in == Io::Tty);
  const std::string before = row.append ? "kept\n" : "";
  kt::SpawnOptions o;
  o.argv = {kt::kKestravo, kt::kTestChild, "cat"};
  o.in = row.in;
  o.out = row.out;
  o.appendOut = row.append;
  if (row.in == Io::File) o.inFile = dir.File("in", data);
  if (row.out == Io::File) o.outFile = dir.File("out", before);
  kt::Proc p;
  ASSERT_TRUE(kt::Start(o, p));
  if (row.in == Io::Tty) {
    // Typed in parts, each taken by the monitor before the next, so that a fault fails the
    // wait instead of leaving the typing stuck; a terminal brings no end of data, so the
    // child is ended once everything is through.
    for (size_t at = 0; at < data.size(); at += kTypedPart) {
      kt::Type(p, data.substr(at, kTypedPart));
      size_t end = std::min(data.size(), at + kTypedPart);
      ASSERT_TRUE(kt::WaitOut(p, data.substr(end - std::min<size_t>(end, 64), std::min<size_t>(end, 64)))) << at;
    }
    kill(p.pid, SIGTERM);
  }
  // A pipe is fed from a thread of its own while the output is taken here, so that neither
  // waits for the other; should the monitor end early, the feeding fails at once.
  std::thread feeder([&] {
    if (row.in == Io::Pipe) {
      kt::Send(p, data);
      kt::CloseInput(p);
    }
  });
  EXPECT_TRUE(kt::Finish(p, 20000));
  feeder.join();
  std::string got = row.out == Io::File ? kt::ReadFile(o.outFile) : row.out == Io::Tty ? p.ttyText : p.outText;
  ASSERT_EQ(got.size(), before.size() + data.size());
  EXPECT_TRUE(got == before + data) << "first difference at " << [&] {
    size_t i = 0;
    while (i < got.size() && got[i] == (before + data)[i]) ++i;
    return i;
  }();
  if (row.in != Io::Tty) {
    EXPECT_EQ(kt::ExitCode(p), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Handles, Relay, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
