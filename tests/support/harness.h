// Paths of the test programs, and running the harness. The test child goes by its bare
// name, which the processes that Start runs find on their PATH; its path is for the few
// tests that need the file itself.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/proc.h"

namespace kt {

inline const std::string kHarness = HARNESS_PATH;
inline const std::string kTestChild = TESTCHILD_NAME;
inline const std::string kTestChildPath = TESTCHILD_DIR "/" TESTCHILD_NAME;
inline const std::string kKestravo = KESTRAVO_PATH;
inline const std::string kData = TEST_DATA_DIR;
inline const std::string kFaulty = KESTRAVO_FAULTY_PATH;
inline const std::string kSourceDir = KESTRAVO_SOURCE_DIR;

inline Result Harness(const std::vector<std::string>& args, const std::string& input = "") {
  std::vector<std::string> line;
  line.reserve(args.size() + 1);
  line.push_back(kHarness);
  line.insert(line.end(), args.begin(), args.end());
  return Run(line, input);
}

// Whether the kernel signals a process group by a descriptor of its leader (6.9 on): the
// monitor then reaps its child as soon as it has seen its end, else it keeps it unreaped.
inline bool GroupsBySignalDescriptor() {
  int self = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));
  if (self < 0) return false;
  long r = syscall(SYS_pidfd_send_signal, self, 0, nullptr, 1U << 2);
  int err = errno;
  close(self);
  return r == 0 || err == ESRCH || err == EPERM;
}

}  // namespace kt
