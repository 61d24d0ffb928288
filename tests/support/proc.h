// Test helpers: start a real process with its standard handles as pipes, files or a
// pseudo-terminal, talk to it, and collect what it writes, every wait bounded.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace kt {

enum class Io { Pipe, Tty, DevNull, File, Closed };

struct SpawnOptions {
  std::vector<std::string> argv;
  Io in = Io::Pipe;
  Io out = Io::Pipe;
  Io err = Io::Pipe;
  std::string inFile, outFile;
  bool appendOut = false;    // the output file opened for appending, as ">>" opens it
  bool mergeErr = false;     // standard error into the standard output pipe
  bool terminal = false;     // a pseudo-terminal as controlling terminal
  bool background = false;   // the program runs outside the terminal's foreground group
  bool lineMode = false;     // the terminal edits lines, as a shell's user has it (no echo)
  bool userModes = false;    // the terminal keeps a new terminal's own settings, as a user's
                             // shell leaves them: lines edited and echoed, CR LF out, ^S/^Q
  // The program runs as a shell's foreground job: in a process group of its own that is the
  // terminal's foreground, under a leader of the terminal's session that only waits for it
  // and ends as it ends. A stop by SIGTSTP stops it then (the system stops no group whose
  // parents are all outside its session), and the leader touches nothing of the terminal.
  bool foreground = false;
  int columns = 0;           // the terminal's width; 0: it tells none
  int outPipeSize = 0;       // the output pipe's size in bytes (F_SETPIPE_SZ); 0: a new pipe's
  // NAME=value entries that replace or add to our own environment. Every process started
  // here has the test programs' directory first on its PATH, so it finds the test child by
  // its bare name.
  std::vector<std::string> env;
};

struct Proc {
  pid_t pid = -1;
  pid_t program = -1;  // the program's own id: pid, or with foreground its leader's child
  int master = -1;  // pseudo-terminal master
  int slave = -1;   // its other side, kept open while the process lives
  int in = -1;      // our end of its standard input pipe
  int out = -1;     // our end of its standard output pipe
  int err = -1;     // our end of its standard error pipe
  std::string outText, errText, ttyText;
  int status = -1;  // raw wait status once it has ended
  ~Proc();
};

// Starts the program as the options say, every signal at its default and none blocked (so
// also under nohup or in a background job, which leave some ignored); false when it cannot.
bool Start(const SpawnOptions& options, Proc& p);
// For a child between fork and exec: every signal at its default disposition and none
// blocked, as a program started from a login shell has them. Async-signal-safe.
void DefaultSignals();

// Skips a test that needs the monitor's signal handlers to run at once. Under the thread
// sanitizer a handler runs only once the thread the signal came to passes one of the
// sanitizer's own wrappers, and the monitor's threads wait in bare system calls: the signal
// can wait there for ever, so what such a test measures cannot be seen.
#if defined(__SANITIZE_THREAD__)
#define SKIP_WHERE_HANDLERS_ARE_DEFERRED() \
  GTEST_SKIP() << "the thread sanitizer defers signal handlers of threads in bare system calls"
#else
#define SKIP_WHERE_HANDLERS_ARE_DEFERRED() (void)0
#endif
void Send(Proc& p, const std::string& bytes);        // to its standard input pipe
void Type(Proc& p, const std::string& keys);         // at its terminal
void CloseInput(Proc& p);
// Reads what is there until the terminal output (or the standard output) holds text.
bool WaitTty(Proc& p, const std::string& text, int timeoutMs = 10000);
bool WaitOut(Proc& p, const std::string& text, int timeoutMs = 10000);
// Reads what is there until ready holds (looked at after each read, and first).
bool WaitFor(Proc& p, const std::function<bool()>& ready, int timeoutMs = 10000);
// Reads everything until the process has ended and its pipes are at end of data.
bool Finish(Proc& p, int timeoutMs = 20000);
int ExitCode(const Proc& p);   // exit status, or 128 + signal; -1 while running
int TermSignal(const Proc& p); // the signal that ended it, or 0

struct Result {
  int code = -1;
  std::string out, err, tty;
};
// Runs a program to its end: stdin from the given bytes, output collected.
Result Run(const std::vector<std::string>& argv, const std::string& input = "",
           bool terminal = false);

// A temporary directory removed when the object goes.
struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
  std::string File(const std::string& name, const std::string& content = "") const;
};

// The whole content of a file ("" when it cannot be read).
std::string ReadFile(const std::string& path);

// Waits at most timeoutMs for our child process pid to end and stores its raw wait status;
// false when it has not ended in time (it is then killed and reaped) or is not our child.
bool WaitChild(pid_t pid, int& status, int timeoutMs = 20000);
// Waits at most timeoutMs for process pid, ours or not, to end; an orphan that has come to us
// is reaped. False when it still runs.
bool WaitGone(pid_t pid, int timeoutMs = 20000);
// Waits at most timeoutMs until this process has no child left, reaping each as it ends;
// false when one still runs.
bool WaitNoChildren(int timeoutMs = 20000);
// Waits at most timeoutMs until thread tid (a process id names its main thread) sleeps in
// the kernel, as in a read that waits for data; false when it does not. Safe in a child
// between fork and exit.
bool WaitAsleep(pid_t tid, int timeoutMs = 5000);

// Looks at ready every millisecond until it holds (true) or timeoutMs have passed (false).
bool Await(const std::function<bool()>& ready, int timeoutMs = 10000);

// The first number in the file at path once it holds one (a process id that a test program
// wrote there), looked for every millisecond; 0 when none came in timeoutMs.
pid_t AwaitPidInFile(const std::string& path, int timeoutMs = 10000);

// The state letter of process pid in /proc/PID/stat ('S', 'R', 'T', 'Z' ...), or 0 once it
// is gone.
char StateOf(pid_t pid);

// Waits at most timeoutMs until the monitor's child has ended and the monitor has seen its end
// (a signal that comes from then on counts as one after the end); false when not in time.
bool AwaitEndSeen(pid_t monitor, pid_t child, int timeoutMs = 10000);

std::string Hex(const std::string& bytes);
bool ProcessAlive(pid_t pid);

}  // namespace kt
