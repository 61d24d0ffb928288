// The real kestravo binary with a small child program of our own.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/harness.h"
#include "tests/support/pidns.h"
#include "tests/support/screen.h"

namespace {

using kt::kKestravo;
using kt::kTestChild;

// kestravo with the given arguments, standard input from the bytes, output collected.
kt::Result Monitor(std::vector<std::string> args, const std::string& input = "") {
  args.insert(args.begin(), kKestravo);
  return kt::Run(args, input);
}

TEST(Help, TheTextByteForByteForEachHelpWord) {
  // The system's own help text for its words; the usage text for Linux's.
  std::string help = kt::ReadFile(kt::kData + "/help.txt");
  std::string usage = kt::ReadFile(kt::kData + "/usage.txt");
  ASSERT_FALSE(usage.empty());
  struct Row {
    const char* word;
    const std::string& text;
  } rows[] = {{"?", help}, {"/?", help}, {"/h", help}, {"/HELP", help}, {"/help", help},
              {"--help", usage}, {"-h", usage}};
  for (const Row& w : rows) {
    kt::Result r = Monitor({w.word, "ignored"});
    EXPECT_EQ(r.code, 0) << w.word;
    EXPECT_EQ(r.out, w.text) << w.word;
  }
  kt::Result r = Monitor({kTestChild, "args", "/?"});  // after the name it belongs to the child
  EXPECT_EQ(r.out, "[/?]\n");
}

TEST(CommandLine, TheRestOfTheLineReachesTheChildUnchanged) {
  EXPECT_EQ(Monitor({kTestChild, "args", "a", "b"}).out, "[a]\n[b]\n");
  EXPECT_EQ(Monitor({kTestChild, "args", "FS", "DEBUG", "PARMS(x)"}).out, "[FS]\n[DEBUG]\n[PARMS(x)]\n");
  EXPECT_EQ(Monitor({kTestChild, "args", "two words", "", "q\"uote", "$HOME"}).out,
            "[two words]\n[]\n[q\"uote]\n[$HOME]\n");
}

// The normal form passes our own argv on: each argument as given, byte for byte, of any
// length the system allows and in any number; the program's word as given, of any length and
// holding blanks if it does.
TEST(CommandLine, EveryArgumentReachesTheChildByteForByte) {
  kt::TempDir dir;
  std::string bytes;
  for (int c = 1; c < 256; ++c) bytes += static_cast<char>(c);
  const std::string big(100000, 'x');
  EXPECT_EQ(Monitor({kTestChild, "args", big, bytes}).out, "[" + big + "]\n[" + bytes + "]\n");
  // A script of 200 characters for the shell.
  std::string script = "printf '<%s>' \"$@\"; echo; exit 4 # ";
  script += std::string(200 - script.size(), '.');
  ASSERT_EQ(script.size(), 200u);
  kt::Result r = Monitor({"sh", "-c", script, "sh", "one", "two words", ""});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.out, "<one><two words><>\n");
  // A program path of 100 characters, with a blank in it.
  std::string sub = dir.path + "/a dir";
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  std::string path = sub + "/";
  path += std::string(100 - path.size(), 'p');
  ASSERT_EQ(symlink(kt::kTestChildPath.c_str(), path.c_str()), 0);
  EXPECT_EQ(Monitor({path, "argv0"}).out, path + "\n");
  EXPECT_EQ(Monitor({path, "args", "a b"}).out, "[a b]\n");
  // More words than any text of ours would hold.
  std::vector<std::string> many = {kTestChild, "args"};
  std::string expect;
  for (int i = 0; i < 3000; ++i) {
    many.push_back(std::to_string(i));
    expect += "[" + std::to_string(i) + "]\n";
  }
  EXPECT_EQ(Monitor(many).out, expect);
}

// "--" ends the monitor's own words: the next one is the program, whatever it is called. The
// monitor's words count only as a whole first argument.
TEST(CommandLine, DoubleDashAndWholeFirstArguments) {
  kt::TempDir dir;
  for (const char* name : {"debug", "--help", "DEBUG x"}) {
    std::string file = dir.File(name, std::string("#!/bin/sh\necho \"") + name + " ran: $*\"\n");
    chmod(file.c_str(), 0755);
  }
  const std::string path = "PATH=" + dir.path + ":" + std::getenv("PATH");
  struct Row {
    std::vector<std::string> args;
    std::string out;
    int code;
  } rows[] = {
      {{"--", "debug", "a"}, "debug ran: a\n", 0},
      {{"--", "--help"}, "--help ran: \n", 0},
      {{"--", "--", "x"}, "", 127},  // a program named "--": none here
      {{"DEBUG x", "y"}, "DEBUG x ran: y\n", 0},  // one argument: a name, not the debug word
      {{"--help ", "y"}, "", 127},
  };
  for (const Row& r : rows) {
    std::vector<std::string> argv = {"/usr/bin/env", path, kKestravo};
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    kt::Result res = kt::Run(argv);
    EXPECT_EQ(res.code, r.code) << r.args[0] << " " << res.out;
    if (r.code == 0) EXPECT_EQ(res.out, r.out) << r.args[0];
    else EXPECT_EQ(res.out, "ERROR: File not found, File name = \"" + r.args[r.args[0] == "--" ? 1 : 0] + "\"\n");
  }
}

TEST(CommandLine, NamesWithAndWithoutExtension) {
  kt::TempDir dir;
  std::string com = dir.path + "/prog.com";
  std::string bare = dir.path + "/prog";
  ASSERT_EQ(symlink(kt::kTestChildPath.c_str(), com.c_str()), 0);
  ASSERT_EQ(symlink(kt::kTestChildPath.c_str(), bare.c_str()), 0);
  EXPECT_EQ(Monitor({com, "argv0"}).out, com + "\n");    // keeps its name
  EXPECT_EQ(Monitor({bare, "argv0"}).out, bare + "\n");  // found without the ".EXE" added
}

TEST(DebugForm, OptionsAndProgressLines) {
  kt::Result r = Monitor({"DEBUG", kTestChild, "FS", "WINDOW", "PM", "TEXT_WIN", "FULL_SCREEN",
                          "PARMS(args", "x", "y)"});
  EXPECT_EQ(r.code, 0);
  std::string out = r.out;
  size_t id = out.find("SESSION_ID = ");
  size_t started = out.find("SESSION STARTED\n");
  size_t ended = out.find("SESSION TERMINATED, RC = 0\n");
  ASSERT_NE(id, std::string::npos) << out;
  EXPECT_EQ(id, 0u);
  EXPECT_NE(out.find(", PROCESS_ID = "), std::string::npos);
  EXPECT_LT(id, started);
  EXPECT_LT(started, ended);
  EXPECT_NE(out.find("[x]\n[y]\n"), std::string::npos);
  // The shell hands "PARMS(" and what follows as separate words; joined they form the option.
  EXPECT_EQ(Monitor({"debug", kTestChild, "parms('exit", "3')"}).code, 3);
  // One shell word that holds blanks reads as it was typed; a double-quoted run in the
  // parameters is one argument of the program.
  r = Monitor({"DEBUG", kTestChild, "PARMS(args \"a b\" -d /tmp)"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("[a b]\n[-d]\n[/tmp]\n"), std::string::npos) << r.out;
}

TEST(DebugForm, BadOptionsGiveTheirDiagnosticThenInvalidParameters) {
  kt::Result r = Monitor({"DEBUG", kTestChild, "x"});
  EXPECT_EQ(r.code, 127);
  EXPECT_EQ(r.out, "UNIDENTIFIED KEYWORD PARAMETER \"x\"\nERROR: INVALID PARAMETERS\n");
  r = Monitor({"DEBUG", kTestChild, "PARMS('open)"});
  EXPECT_EQ(r.code, 127);
  EXPECT_EQ(r.out,
            "INVALID SUBFIELD VALUE SPECI" "FICATION FOR KEYWORD PARAMETER \"PARMS\"\n"
            "ERROR: INVALID PARAMETERS\n");
}

// The debug line names the child by its whole process id. In a PID namespace of its own
// (as root) the next id is set above 65535; pid_max is raised there first when it is lower,
// and put back afterwards (it is the machine's own on kernels without one per namespace).
const char kAbove16Bits[] = R"(
read max < /proc/sys/kernel/pid_max
if [ "$max" -le 70100 ]; then
  echo 4194304 > /proc/sys/kernel/pid_max 2>/dev/null || { echo "skip: pid_max $max stays"; exit 0; }
  trap 'echo $max > /proc/sys/kernel/pid_max' EXIT
fi
echo 70000 > /proc/sys/kernel/ns_last_pid 2>/dev/null || { echo "skip: no ns_last_pid"; exit 0; }
"$@" < /dev/null
echo "status $?"
)";

TEST(DebugForm, TheProcessIdIsTheChildsWholeId) {
  if (access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "unshare is not installed";
  std::string refused = kt::WhyNoPidNamespace();
  if (!refused.empty()) GTEST_SKIP() << refused;
  // Only /proc made private (the root of a chroot is no mount point).
  kt::Result r = kt::Run({"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", "--propagation", "unchanged",
                          "/bin/sh", "-c", kAbove16Bits, "sh", kKestravo, "DEBUG", kTestChild, "PARMS(pid)"});
  if (r.out.rfind("skip: ", 0) == 0) GTEST_SKIP() << "no process ids above 65535 here: " << r.out;
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  std::smatch line, child;
  ASSERT_TRUE(std::regex_search(r.out, line, std::regex("SESSION_ID = 1, PROCESS_ID = (-?[0-9]+)\n")))
      << r.out;
  ASSERT_TRUE(std::regex_search(r.out, child, std::regex("pid ([0-9]+)\n"))) << r.out;
  EXPECT_EQ(line[1], child[1]);
  EXPECT_GT(std::stol(child[1]), 65535) << r.out;
  EXPECT_NE(r.out.find("status 0\n"), std::string::npos) << r.out;
}

TEST(CommandLine, AnEmptyLineAsksForTheProgramName) {
  kt::SpawnOptions o;
  o.argv = {kKestravo};
  o.terminal = true;
  o.in = kt::Io::DevNull;
  kt::Proc p;
  ASSERT_TRUE(kt::Start(o, p));
  ASSERT_TRUE(kt::WaitTty(p, "PROGRAM NAME - "));
  kt::Type(p, "\r");
  ASSERT_TRUE(kt::Finish(p));
  EXPECT_EQ(kt::ExitCode(p), 127);
  EXPECT_EQ(p.ttyText, "PROGRAM NAME - \n");  // the prompt where the answer is typed
  EXPECT_EQ(p.outText, "MISSING PARAMETER \"PROGRAM NAME\"\nERROR: INVALID PARAMETERS\n");

  kt::Proc q;
  ASSERT_TRUE(kt::Start(o, q));
  ASSERT_TRUE(kt::WaitTty(q, "PROGRAM NAME - "));
  kt::Type(q, kTestChild + "\r");
  ASSERT_TRUE(kt::Finish(q));
  EXPECT_EQ(kt::ExitCode(q), 2);  // the child ran without a command
  EXPECT_EQ(q.ttyText, "PROGRAM NAME - " + kTestChild + "\n");
  EXPECT_EQ(q.outText, "testchild: unknown command\n");
}

// A CR LF typed (or pasted) at the prompt is one line end: its LF, already in the terminal when
// the program starts, is not left for the program, which reads the terminal after the prompt
// and would get an empty line.
TEST(CommandLine, ACrLfAtThePromptLeavesTheProgramNoEmptyLine) {
  kt::TempDir dir;
  std::string lines = dir.File("lines", "#!/bin/sh\necho ready\nwhile read -r l; do echo \"got: [$l]\"; done\n");
  ASSERT_EQ(chmod(lines.c_str(), 0755), 0);
  kt::SpawnOptions o;
  o.argv = {kKestravo};
  o.terminal = true;
  o.in = kt::Io::Tty;
  o.env = {"PATH=" + dir.path + ":/usr/bin:/bin"};
  kt::Proc p;
  ASSERT_TRUE(kt::Start(o, p));
  ASSERT_TRUE(kt::WaitTty(p, "PROGRAM NAME - "));
  kt::Type(p, "lines\r\n");
  ASSERT_TRUE(kt::WaitOut(p, "ready\n")) << p.outText;
  kt::Type(p, "typed\n");
  ASSERT_TRUE(kt::WaitOut(p, "[typed]\n")) << p.outText;
  kill(p.pid, SIGTERM);
  ASSERT_TRUE(kt::Finish(p));
  EXPECT_EQ(p.outText, "ready\ngot: [typed]\n");
}

// The program name's prompt edits its line: the program that runs is the one the screen shows.
TEST(CommandLine, TheProgramNameIsEditedAtThePrompt) {
  kt::TempDir dir;
  const std::string left = "\x1b[D";
  struct Row {
    std::string keys, name;
  } rows[] = {
      {"abcdef" + left + left + left + "X", "abcXdef"},
      {"zz yy" + left + left + "\x15", "yy"},                  // Ctrl-U
      {"yy zz\x17", "yy"},                                     // Ctrl-W
      {"bcd\x1b[Ha\x1b[Fe", "abcde"},                         // Home, End
      {"xabcde\x1b[H\x1b[3~", "abcde"},                        // Delete
      {"pr\xC3\xA9g" + left + "\x7F" "e", "preg"},                // a character of two bytes
      {"pr\xC3\xA9" "g", "pr\xC3\xA9g"},
  };
  for (const Row& r : rows) {
    std::string file = dir.File(r.name, "#!/bin/sh\necho \"ran $0\"\n");
    chmod(file.c_str(), 0755);
  }
  for (const Row& r : rows) {
    kt::SpawnOptions o;
    o.argv = {kKestravo};
    o.terminal = true;
    o.in = kt::Io::DevNull;
    o.env = {"PATH=" + dir.path + ":/usr/bin:/bin"};
    kt::Proc p;
    ASSERT_TRUE(kt::Start(o, p));
    ASSERT_TRUE(kt::WaitTty(p, "PROGRAM NAME - "));
    kt::Type(p, r.keys + "\r");
    ASSERT_TRUE(kt::Finish(p));
    EXPECT_EQ(p.outText, "ran " + dir.path + "/" + r.name + "\n") << kt::Hex(r.keys);
    EXPECT_EQ(kt::ShownLine(p.ttyText), "PROGRAM NAME - " + r.name) << kt::Hex(p.ttyText);
  }
}

// A program that cannot be started is named in the system's form for a file error, as the
// user gave it (the word of the normal form whole, the name of the debug form and of the
// prompt without the ".EXE" the monitor adds), with no location line.
TEST(Errors, AProgramThatCannotStartIsNamed) {
  kt::TempDir dir;
  const std::string plain = dir.File("plain", "not to be run\n");  // no execute permission
  const std::string longWord = "/nonexistent/" + std::string(100, 'n');
  struct Row {
    std::vector<std::string> args;
    std::string out;
  } rows[] = {
      {{"kestravo-no-such-program", "x"}, "ERROR: File not found, File name = \"kestravo-no-such-program\"\n"},
      {{"/app/missing-server"}, "ERROR: File not found, File name = \"/app/missing-server\"\n"},
      {{"--", "/app/missing-server"}, "ERROR: File not found, File name = \"/app/missing-server\"\n"},
      {{longWord}, "ERROR: File not found, File name = \"" + longWord + "\"\n"},
      {{"DEBUG", "/app/missing-server", "PARMS(x)"}, "ERROR: File not found, File name = \"/app/missing-server\"\n"},
      {{"DEBUG", "/app/missing.srv"}, "ERROR: File not found, File name = \"/app/missing.srv\"\n"},
      {{plain}, "ERROR: Access denied, File name = \"" + plain + "\"\n"},
  };
  for (const Row& r : rows) {
    kt::Result res = Monitor(r.args);
    EXPECT_EQ(res.code, 127) << r.args[0];
    EXPECT_EQ(res.out, r.out) << r.args[0];
  }
  // The name answered at the prompt, as typed.
  kt::SpawnOptions o;
  o.argv = {kKestravo};
  o.terminal = true;
  o.in = kt::Io::DevNull;
  kt::Proc p;
  ASSERT_TRUE(kt::Start(o, p));
  ASSERT_TRUE(kt::WaitTty(p, "PROGRAM NAME - "));
  kt::Type(p, "kestravo-no-such-program\r");
  ASSERT_TRUE(kt::Finish(p));
  EXPECT_EQ(kt::ExitCode(p), 127);
  EXPECT_EQ(p.outText, "ERROR: File not found, File name = \"kestravo-no-such-program\"\n");
}

// With no program named and no terminal to ask at (a cron job, a container's entry point),
// the answer is empty: the diagnostic of an empty answer and the invalid-parameters exit,
// never a program error. The prompt and its line end go to standard error.
TEST(Errors, NoProgramAndNoTerminalIsAMissingParameter) {
  for (std::vector<std::string> args : {std::vector<std::string>{}, std::vector<std::string>{"DEBUG"}}) {
    kt::Result r = Monitor(args);  // in a session of its own: no controlling terminal
    EXPECT_EQ(r.code, 127) << args.size();
    EXPECT_EQ(r.out, "MISSING PARAMETER \"PROGRAM NAME\"\nERROR: INVALID PARAMETERS\n") << args.size();
    EXPECT_EQ(r.err, "PROGRAM NAME - \n") << args.size();
  }
}

// A script without an interpreter line runs in the shell, found as any program is; a file
// that no one can run says so.
TEST(Errors, AScriptWithoutInterpreterLineRunsAndAFileThatCannotRunSaysSo) {
  kt::TempDir dir;
  std::string script = dir.File("noline", "echo \"hi from $0: $*\"\nexit 5\n");
  std::string binary = dir.File("binary", std::string("\x01\0\x02\0\n", 5));
  chmod(script.c_str(), 0755);
  chmod(binary.c_str(), 0755);
  kt::Result r = kt::Run({"/usr/bin/env", "PATH=" + dir.path + ":/usr/bin:/bin", kKestravo, "noline", "a b"});
  EXPECT_EQ(r.code, 5);
  EXPECT_EQ(r.out, "hi from " + script + ": a b\n");
  r = Monitor({binary});
  EXPECT_EQ(r.code, 127);
  EXPECT_EQ(r.out, "ERROR: NOT A PROGRAM THAT THIS SYSTEM CAN RUN, File name = \"" + binary + "\"\n");
}

// Also on a terminal of its own (--tty=always), where the program is held by a process of ours
// that ends as it ends.
TEST(ExitCodes, TheChildsResultBecomesOurs) {
  for (std::vector<std::string> tty : {std::vector<std::string>{}, std::vector<std::string>{"--tty=always"}}) {
    auto with = [&](std::vector<std::string> args) {
      args.insert(args.begin(), tty.begin(), tty.end());
      return Monitor(args);
    };
    for (int code : {0, 3, 255}) EXPECT_EQ(with({kTestChild, "exit", std::to_string(code)}).code, code) << tty.size();
    EXPECT_EQ(with({kTestChild, "signal", "15"}).code, 128 + 15) << tty.size();
  }
  kt::Result r = Monitor({"DEBUG", kTestChild, "PARMS(signal", "9)"});
  EXPECT_EQ(r.code, 128 + 9);
  EXPECT_NE(r.out.find("SESSION TERMINATED, RC = 137\n"), std::string::npos) << r.out;
}

TEST(Streams, OutputAndErrorInTheOrderWritten) {
  kt::Result r = Monitor({kTestChild, "interleave", "200"});
  std::string expect;
  for (int i = 0; i < 200; ++i) expect += "line " + std::to_string(i) + (i % 2 == 0 ? " out\n" : " err\n");
  EXPECT_EQ(r.out, expect);
  EXPECT_EQ(r.err, "");
}

TEST(Streams, PipedInputReachesTheChild) {
  EXPECT_EQ(Monitor({kTestChild, "echo"}, "one\ntwo\n").out, "one\ntwo\n");
  std::string big;
  for (int i = 0; i < 5000; ++i) big += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(Monitor({kTestChild, "cat"}, big).out, big);
}

TEST(Streams, TypedLinesReachTheChild) {
  kt::SpawnOptions o;
  o.argv = {kKestravo, kTestChild, "echo"};
  o.terminal = true;
  o.in = kt::Io::Tty;
  kt::Proc p;
  ASSERT_TRUE(kt::Start(o, p));
  kt::Type(p, "typed line\n");
  ASSERT_TRUE(kt::WaitOut(p, "typed line\n"));
  kill(p.pid, SIGTERM);  // the child would wait for more lines: the signal reaches it too
  ASSERT_TRUE(kt::Finish(p));
}

TEST(Streams, InputFromDevNull) {
  kt::SpawnOptions o;
  o.argv = {kKestravo, kTestChild, "cat"};
  o.in = kt::Io::DevNull;
  kt::Proc p;
  ASSERT_TRUE(kt::Start(o, p));
  ASSERT_TRUE(kt::Finish(p));
  EXPECT_EQ(kt::ExitCode(p), 0);
  EXPECT_EQ(p.outText, "");
}

// An input that is not open for reading gives the child no data, as /dev/null would: nohup
// started from a terminal leaves standard input open for writing only. One that is open for
// reading and fails (a directory) is an error, as it is for any program that reads it.
TEST(Streams, AnInputOpenForWritingOnlyGivesTheChildItsEnd) {
  kt::TempDir dir;
  const std::string run = kKestravo + " " + kTestChild + " cat; echo \"status $?\"";
  struct Row {
    const char* what;
    std::string redirect;
    std::string out;
  } rows[] = {
      {"open for writing only", " 0>" + dir.path + "/w", "status 0\n"},
      {"a directory", " 0<" + dir.path, "unexpecter error in KESTRAVA\nstatus 255\n"},
  };
  for (const Row& r : rows) {
    kt::Result res = kt::Run({"/usr/bin/setsid", "-w", "/bin/sh", "-c", "{ " + run + "; } 2>&1" + r.redirect});
    EXPECT_EQ(res.out, r.out) << r.what << "\n" << res.out;
  }
}

// A read of standard input that fails after data came (any error but the end of data) is the
// fatal line and 255, never the end of the child's input. The input: our own memory through
// /proc/self/mem, from the start of a page whose next page is not mapped: a page of data,
// then a read that fails (EIO).
TEST(Streams, AReadOfTheInputThatFailsAfterDataIsTheFatalLine) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  char* mem = static_cast<char*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(mem, MAP_FAILED);
  ASSERT_EQ(munmap(mem + page, page), 0);
  for (size_t i = 0; i < page; ++i) mem[i] = static_cast<char>('a' + i % 26);
  int in = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    munmap(mem, page);
    GTEST_SKIP() << "no /proc/self/mem here: " << std::strerror(errno);
  }
  char probe;
  ASSERT_EQ(pread(in, &probe, 1, reinterpret_cast<off_t>(mem + page)), -1) << "the next page is mapped";
  ASSERT_EQ(errno, EIO);
  ASSERT_EQ(lseek(in, reinterpret_cast<off_t>(mem), SEEK_SET), reinterpret_cast<off_t>(mem));
  int out[2], err[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
  pid_t pid = fork();
  if (pid == 0) {
    kt::DefaultSignals();
    dup2(in, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    execl(kKestravo.c_str(), kKestravo.c_str(), kt::kTestChildPath.c_str(), "cat", nullptr);
    _exit(91);
  }
  ASSERT_GT(pid, 0);
  close(in);
  close(out[1]);
  close(err[1]);
  kt::Proc p;  // reads both pipes to their ends, and reaps the monitor
  p.pid = pid;
  p.out = out[0];
  p.err = err[0];
  ASSERT_TRUE(kt::Finish(p));
  EXPECT_EQ(kt::ExitCode(p), 255);
  EXPECT_EQ(p.errText, "unexpecter error in KESTRAVA\n");
  EXPECT_LE(p.outText.size(), page);
  EXPECT_EQ(p.outText, std::string(mem, p.outText.size()));
  munmap(mem, page);
}

// On a terminal of its own (--tty=always) with pipes on both sides, the program's terminal
// neither echoes the input nor changes the output's line ends, and the end of the input ends
// the program's input also when its last line has no line end.
TEST(Streams, OnATerminalOfItsOwnFromPipesTheLinesArriveAsGiven) {
  for (const std::string& input : {std::string("one\ntwo\n"), std::string("one\ntwo")}) {
    kt::Result r = Monitor({"--tty=always", kTestChild, "cat"}, input);
    EXPECT_EQ(r.code, 0) << kt::Hex(input);
    EXPECT_EQ(r.out, input) << kt::Hex(input);
  }
}

TEST(Streams, BinaryDataAndLongOutputUnchanged) {
  kt::Result r = Monitor({kTestChild, "bytes", "100000"});
  ASSERT_EQ(r.out.size(), 100000u);
  for (size_t i = 0; i < r.out.size(); ++i) ASSERT_EQ(static_cast<unsigned char>(r.out[i]), i % 256) << i;
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(Monitor({kTestChild, "cat"}, all + all).out, all + all);
}

TEST(Streams, TheLastOutputOfAQuickChildIsNeverLost) {
  for (int i = 0; i < 200; ++i) {
    std::string text = "last words " + std::to_string(i);
    kt::Result r = Monitor({kTestChild, "quick", text});
    ASSERT_EQ(r.out, text) << "run " << i;
    ASSERT_EQ(r.code, 0);
  }
}

// The child writes more than the two pipes on its way can hold, makes a file and ends. We
// read only as much as it needs to get to its end, so that at its end the rest is still in the
// monitor's pipe or relay, and the monitor must not end before the output relay has written
// out all of it: to the last byte, which comes as a piece of its own (the child writes 256 N
// + 1 bytes, the relay takes full pieces while the pipe has them); after the child's end the
// rest is read slowly, so that the relay waits for room again and again. Into the caller's pipe as a
// pipe is made (16 slots: the pieces are read and written) and into one that the caller grew
// to 64 slots or more, where the pieces are spliced and the relay waits for room holding one.
TEST(Streams, ASlowReaderStillGetsEverythingAfterTheChildsEnd) {
  constexpr size_t kTotal = 256 * 1563 + 1;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // A fresh pipe has the size of the one the monitor makes for the child's output.
  int fresh[2];
  ASSERT_EQ(pipe(fresh), 0);
  const size_t theirs = static_cast<size_t>(fcntl(fresh[0], F_GETPIPE_SZ));
  close(fresh[0]);
  close(fresh[1]);
  for (size_t slots : {size_t{0}, size_t{64}, size_t{256}}) {
    kt::TempDir dir;
    std::string done = dir.path + "/done";
    kt::SpawnOptions o;
    o.argv = {kKestravo, kTestChild, "big", std::to_string(kTotal), done};
    o.in = kt::Io::DevNull;
    o.outPipeSize = static_cast<int>(slots * page);
    kt::Proc p;
    ASSERT_TRUE(kt::Start(o, p));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto left = [&] {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now()).count();
      return ms < 0 ? 0 : static_cast<int>(ms);
    };
    // What our pipe holds: a pipe of 64 slots or more is spliced into, each piece a slot.
    const size_t size = static_cast<size_t>(fcntl(p.out, F_GETPIPE_SZ));
    ASSERT_EQ(size, slots == 0 ? theirs : slots * page) << "the caller's pipe was changed";
    const size_t ours = slots >= 64 ? slots * 256 : size;
    // More than our pipe holds stays unread, less than both pipes hold together.
    const size_t unread = ours + theirs / 2;
    ASSERT_LT(unread, kTotal);
    while (p.outText.size() < kTotal - unread) {
      pollfd pf{p.out, POLLIN, 0};
      if (poll(&pf, 1, left()) <= 0) break;
      char buf[4096];
      size_t want = std::min(sizeof buf, kTotal - unread - p.outText.size());
      ssize_t n = read(p.out, buf, want);
      if (n <= 0) break;
      p.outText.append(buf, static_cast<size_t>(n));
    }
    ASSERT_EQ(p.outText.size(), kTotal - unread) << slots << " slots";
    // The child has written its last byte once its file holds its pid; it ends then.
    pid_t child = kt::AwaitPidInFile(done, left());
    ASSERT_GT(child, 0) << slots << " slots";
    ASSERT_TRUE(kt::AwaitEndSeen(p.pid, child)) << slots << " slots";
    // The rest, slowly: a page every 10 ms, so that the relay waits for room most of the time.
    for (;;) {
      pollfd pf{p.out, POLLIN, 0};
      if (poll(&pf, 1, left()) <= 0) break;
      char buf[4096];
      ssize_t n = read(p.out, buf, sizeof buf);
      if (n <= 0) break;
      p.outText.append(buf, static_cast<size_t>(n));
      timespec pause{0, 10 * 1000000L};
      nanosleep(&pause, nullptr);
    }
    ASSERT_TRUE(kt::Finish(p));
    EXPECT_EQ(kt::ExitCode(p), 0) << slots << " slots";
    EXPECT_EQ(p.outText.size(), kTotal) << slots << " slots";
    EXPECT_TRUE(p.outText == std::string(kTotal, 'b')) << slots << " slots";
  }
}

// Also where the last piece was spliced (a file takes them): a short spliced piece after a
// full one leaves the relay holding nothing.
TEST(Streams, AnOutputLeftOpenByAGrandchildDoesNotHangTheMonitor) {
  prctl(PR_SET_CHILD_SUBREAPER, 1);  // the orphaned grandchild comes to us, to be reaped
  kt::TempDir dir;
  std::string pidFile = dir.path + "/grandchild";
  std::string outFile = dir.path + "/out";
  struct Row {
    std::string command, out, file;
  } rows[] = {
      {kKestravo + " " + kTestChild + " orphan " + pidFile + "; echo status $?", "parent done\nstatus 0\n", ""},
      {kKestravo + " /bin/sh -c '" + kTestChild + " orphan " + pidFile + "; head -c 300 /dev/zero' > " + outFile +
           "; echo status $?",
       "status 0\n", "parent done\n" + std::string(300, '\0')},
  };
  for (const Row& row : rows) {
    unlink(pidFile.c_str());
    kt::Result r = kt::Run({"/bin/sh", "-c", row.command});
    EXPECT_EQ(r.out, row.out);
    if (!row.file.empty()) {
      EXPECT_EQ(kt::ReadFile(outFile), row.file);
    }
    // The grandchild holds the pipe until the monitor, its last reader, has gone; then it ends,
    // with exit code 0 when that is why, with 1 when it gave up waiting.
    std::string pid = kt::ReadFile(pidFile);
    ASSERT_FALSE(pid.empty());
    int st = 0;
    ASSERT_TRUE(kt::WaitChild(static_cast<pid_t>(std::stol(pid)), st));
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the monitor outlived the grandchild: " << row.command;
  }
}

TEST(Streams, AReaderThatStopsEndsAChildThatWritesForEver) {
  kt::Result r = kt::Run({"/bin/sh", "-c", kKestravo + " " + kTestChild + " flood | head -1"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "y\n");
  kt::SpawnOptions o;
  o.argv = {kKestravo, kTestChild, "flood"};
  kt::Proc p;
  ASSERT_TRUE(kt::Start(o, p));
  ASSERT_TRUE(kt::WaitOut(p, "y\n"));
  close(p.out);
  p.out = -1;
  ASSERT_TRUE(kt::Finish(p));
  EXPECT_EQ(kt::ExitCode(p), 128 + SIGPIPE);
}

TEST(Streams, AFullOutputDeviceEndsTheMonitorWithItsLineOnTheTerminal) {
  kt::SpawnOptions o;
  o.argv = {kKestravo, kTestChild, "quick", "x"};
  o.terminal = true;
  o.out = kt::Io::File;
  o.outFile = "/dev/full";
  o.in = kt::Io::DevNull;
  kt::Proc p;
  ASSERT_TRUE(kt::Start(o, p));
  ASSERT_TRUE(kt::Finish(p));
  EXPECT_EQ(kt::ExitCode(p), 255);
  EXPECT_EQ(p.ttyText, "unexpecter error in KESTRAVA\n");
}

// A write of the output relay that takes fewer bytes than it was handed (a file-size limit, a
// disk that fills part-way through a piece) is the fatal line and 255, never a silent 0: also
// when that piece is the last one, and on every road into a file (a piece spliced, a piece
// read and written, an appending file that is only written to).
TEST(Streams, AShortWriteOfTheOutputIsTheFatalLine) {
  struct Row {
    const char* what;
    long bytes, limit;
    bool append;
  } rows[] = {
      {"one piece, cut", 200, 100, false},
      {"one piece, cut, appending", 200, 100, true},
      {"the last piece cut", 1000, 900, false},
      {"many pieces, cut in the middle", 100000, 5000, false},
      {"many pieces, the limit at a piece's edge", 100000, 20 * 256, false},
      {"many pieces, appending", 100000, 5000, true},
  };
  for (const Row& r : rows) {
    kt::TempDir dir;
    const std::string out = dir.path + "/out", err = dir.path + "/err";
    pid_t pid = fork();
    if (pid == 0) {
      kt::DefaultSignals();
      signal(SIGXFSZ, SIG_IGN);  // the write is cut short, the process goes on
      rlimit size{static_cast<rlim_t>(r.limit), static_cast<rlim_t>(r.limit)};
      setrlimit(RLIMIT_FSIZE, &size);
      int in = open("/dev/null", O_RDONLY);
      int o = open(out.c_str(), O_WRONLY | O_CREAT | (r.append ? O_APPEND : O_TRUNC), 0644);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(in, 0);
      dup2(o, 1);
      dup2(e, 2);
      execl(kKestravo.c_str(), kKestravo.c_str(), kt::kTestChildPath.c_str(), "bytes",
            std::to_string(r.bytes).c_str(), nullptr);
      _exit(91);
    }
    ASSERT_GT(pid, 0);
    int st = 0;
    ASSERT_TRUE(kt::WaitChild(pid, st)) << r.what;
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 255) << r.what << ": status " << st;
    EXPECT_EQ(kt::ReadFile(err), "unexpecter error in KESTRAVA\n") << r.what;
    EXPECT_EQ(kt::ReadFile(out).size(), static_cast<size_t>(r.limit)) << r.what;
  }
}

// A standard output that was closed when the monitor started loses nothing in silence: the
// child's output is a failed relay write and the monitor's own lines a failed console
// write, each said on standard error (no terminal here) with its code, as /dev/full gives
// them. A child that writes nothing, and a closed standard input (the child's end of input),
// go as ever.
TEST(Streams, AClosedStandardOutputIsAFailedWrite) {
  const std::string k = kKestravo + " ";
  const std::string child = k + kTestChild;
  struct Row {
    std::string command;
    std::string out;
  } rows[] = {
      {child + " interleave 2 >&-", "unexpecter error in KESTRAVA\nstatus 255\n"},
      {child + " interleave 2 >/dev/full", "unexpecter error in KESTRAVA\nstatus 255\n"},
      {k + "DEBUG " + kTestChild + " exit 0 >&-",
       "ERROR: Write to standard output failed, RC = 6\nstatus 127\n"},
      {k + "--help >&-", "ERROR: Write to standard output failed, RC = 6\nstatus 127\n"},
      {k + "/nonexistent/kestravo-none >&-", "ERROR: Write to standard output failed, RC = 6\nstatus 127\n"},
      {child + " exit 3 >&-", "status 3\n"},
      {child + " cat <&-", "status 0\n"},
  };
  for (const Row& r : rows) {
    kt::Result res = kt::Run({"/bin/sh", "-c", "{ " + r.command + "; echo \"status $?\"; } 2>&1"});
    EXPECT_EQ(res.out, r.out) << r.command;
  }
}

// Also with a file as standard input, for which the monitor keeps a handle of the child's
// input pipe of its own.
TEST(Handles, TheChildSeesOnlyItsStandardHandles) {
  EXPECT_EQ(Monitor({kTestChild, "fds"}).out, "fds 0 1 2 \n");
  kt::TempDir dir;
  kt::SpawnOptions o;
  o.argv = {kKestravo, kTestChild, "fds"};
  o.in = kt::Io::File;
  o.inFile = dir.File("in", "input\n");
  kt::Proc p;
  ASSERT_TRUE(kt::Start(o, p));
  ASSERT_TRUE(kt::Finish(p));
  EXPECT_EQ(p.outText, "fds 0 1 2 \n");
}

// Orphans come to us, so that a child the monitor leaves behind can be seen and reaped.
struct Signals : ::testing::Test {
  void SetUp() override { prctl(PR_SET_CHILD_SUBREAPER, 1); }
  static pid_t ChildPid(kt::Proc& p) {
    EXPECT_TRUE(kt::WaitOut(p, "\n"));
    return static_cast<pid_t>(std::stol(p.outText.substr(p.outText.find("pid ") + 4)));
  }
};

TEST_F(Signals, SigtermReachesTheChildAndWeEndWithItsResult) {
  kt::SpawnOptions o;
  o.argv = {kKestravo, kTestChild, "pid"};
  kt::Proc p;
  ASSERT_TRUE(kt::Start(o, p));
  pid_t child = ChildPid(p);
  kill(p.pid, SIGTERM);
  ASSERT_TRUE(kt::Finish(p));
  EXPECT_EQ(kt::ExitCode(p), 128 + SIGTERM);
  EXPECT_TRUE(kt::WaitGone(child));  // it may have come to us as an orphan
}

TEST_F(Signals, SigkillOfTheMonitorLeavesNoChildBehind) {
  kt::SpawnOptions o;
  o.argv = {kKestravo, kTestChild, "pid"};
  kt::Proc p;
  ASSERT_TRUE(kt::Start(o, p));
  pid_t child = ChildPid(p);
  kill(p.pid, SIGKILL);
  ASSERT_TRUE(kt::Finish(p));
  EXPECT_EQ(kt::TermSignal(p), SIGKILL);
  EXPECT_TRUE(kt::WaitGone(child));  // it may have come to us as an orphan
}

TEST(Background, StartedInTheBackgroundOfATerminal) {
  kt::SpawnOptions o;
  o.argv = {kKestravo, "DEBUG", kTestChild, "PARMS(exit", "5)"};
  o.terminal = true;
  o.background = true;
  o.in = kt::Io::DevNull;
  kt::Proc p;
  ASSERT_TRUE(kt::Start(o, p));
  ASSERT_TRUE(kt::Finish(p));
  EXPECT_EQ(kt::ExitCode(p), 5);
  EXPECT_EQ(p.outText.find("RC 20457 ignored\nSESSION_ID = 1, PROCESS_ID = "), 0u) << p.outText;
}

TEST(RealUse, ARexxProcedureTalksThroughTheMonitor) {
  if (access("/usr/bin/rexx", X_OK) != 0) GTEST_SKIP() << "rexx is not installed";
  // A copy in a short directory: the argument text the child gets is cut at 127 characters.
  kt::TempDir dir;
  std::string procedure = dir.File("dialog.rexx", kt::ReadFile(kt::kData + "/dialog.rexx"));
  kt::Result r = Monitor({"rexx", procedure}, "world\n");
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.out, "What is your name?\nHello, WORLD!\n");
}

}  // namespace
