// Tests that must run in a PID namespace of their own: as its first process (PID 1, the
// reaper of every orphan in it), with that namespace's /proc, and with unprivileged users at
// hand, so that a process that signals "every process it may" reaches only one such user.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace kt {

// The unprivileged user the namespace tests run their programs as.
constexpr uid_t kNobody = 65534;

// Runs body as PID 1 of a new PID namespace (and a mount namespace with its own /proc), in a
// child process. Returns true with why = "" when the body returned "", true with why = the
// body's text when it failed, and false with why = the system's reason when no namespace can
// be made here (not root, an unprivileged container).
bool InPidNamespace(const std::function<std::string()>& body, std::string& why);

// Why no PID namespace can be made here, as InPidNamespace finds it; "" when one can.
std::string WhyNoPidNamespace();

// Starts argv as user uid (its own process group when ownGroup), standard input from
// stdinFd (or /dev/null at -1), output and error to outFd (or /dev/null at -1), every signal
// at its default. The pid, or -1.
pid_t StartAs(uid_t uid, const std::vector<std::string>& argv, int stdinFd, int outFd, bool ownGroup);

// Why user uid cannot run each of the programs, "" when it can: a checkout in a folder closed
// to that user (root's home, as a package builder's may be) keeps the build's programs from it.
std::string WhyCannotRun(uid_t uid, const std::vector<std::string>& programs);

// The children of pid, from every process's /proc stat (the namespace's /proc).
std::vector<pid_t> ChildrenOf(pid_t pid);

// Makes the next process made in this namespace get pid want (as root in the namespace):
// true when the next fork will have it (nothing holds that id now).
bool NextPidWillBe(pid_t want);

// The process ids of the pidfds that process pid holds (their "Pid:" lines in fdinfo).
std::vector<pid_t> PidfdsHeldBy(pid_t pid);

// A program started as PID 1 of a PID namespace of its own: pid is its id as we see it, outer
// the process that waits for it (as unshare --fork does), which ends as it ends.
struct FirstProcess {
  pid_t outer = -1;
  pid_t pid = -1;
};
// Starts argv as PID 1 of a new PID namespace (and a mount namespace with its own /proc), with
// its standard input from in and its output and error to out (-1: /dev/null), the test
// programs' directory first on PATH, every signal at its default. False when it was not
// started: refused then holds the system's reason when no namespace can be made here (not
// root, an unprivileged container), and is "" when the start failed otherwise.
bool StartFirstProcess(const std::vector<std::string>& argv, int in, int out, FirstProcess& fp,
                       std::string& refused);

// A first process as above whose output and error come through a pipe of ours (got holds what
// was read), and whose input is a pipe that we hold (in) or a handle given at the start. What
// is left of it when the record goes is killed and waited for.
struct FirstRun {
  FirstProcess fp;
  int in = -1, out = -1;
  std::string got;

  FirstRun() = default;
  FirstRun(const FirstRun&) = delete;
  FirstRun& operator=(const FirstRun&) = delete;
  ~FirstRun();
  // Started with its input from a pipe whose write end is in. False when it was not started;
  // refused then says why the system makes no namespace, as for StartFirstProcess.
  bool Start(const std::vector<std::string>& argv, std::string& refused);
  // The same with its standard input from the handle input (a terminal, say).
  bool StartReading(const std::vector<std::string>& argv, int input, std::string& refused);
  // Reads until the output holds text (true) or ends (false), at most timeoutMs.
  bool WaitFor(const std::string& text, int timeoutMs = 10000);
  // The namespace's status once it has ended: that of its first process (-1: not within
  // 20 s). Closes in first, and reads the output to its end.
  int End();
};

}  // namespace kt
