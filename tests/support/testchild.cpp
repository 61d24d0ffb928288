// A small program for the end-to-end tests: testchild COMMAND [ARGS...].
//   args            each argument on a line of its own, between brackets
//   argv0           the name it was started under
//   exit N          ends with exit code N
//   signal N        ends by signal N
//   interleave N    N lines, alternately to standard output and standard error
//   echo            copies standard input to standard output, line by line, flushing each
//   cat             copies standard input to standard output in blocks until its end
//   bytes N         writes N bytes: the values 0..255 over and over
//   zeros N         writes N zero bytes in blocks of 64 KiB
//   big N FILE      writes N bytes, makes FILE, ends
//   fds             the numbers of its open descriptors
//   quick TEXT      writes TEXT and ends at once
//   flood           writes lines for ever (until a write fails)
//   pid             writes its process id, then waits for standard input to end
//   orphan [FILE]   starts a grandchild that keeps standard output open until nobody reads
//                   it any more; FILE receives the grandchild's process id
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) std::exit(3);
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void Say(int fd, const std::string& s) { WriteAll(fd, s.data(), s.size()); }

}  // namespace

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "args") {
    for (int i = 2; i < argc; ++i) Say(1, std::string("[") + argv[i] + "]\n");
    return 0;
  }
  if (cmd == "exit") return std::atoi(argv[2]);
  if (cmd == "argv0") {
    Say(1, std::string(argv[0]) + "\n");
    return 0;
  }
  if (cmd == "signal") {
    signal(std::atoi(argv[2]), SIG_DFL);
    raise(std::atoi(argv[2]));
    return 1;
  }
  if (cmd == "interleave") {
    int n = std::atoi(argv[2]);
    for (int i = 0; i < n; ++i) Say(i % 2 == 0 ? 1 : 2, "line " + std::to_string(i) + (i % 2 == 0 ? " out\n" : " err\n"));
    return 0;
  }
  if (cmd == "echo") {
    char line[4096];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
      std::fputs(line, stdout);
      std::fflush(stdout);
    }
    return 0;
  }
  if (cmd == "cat") {
    char buf[65536];
    ssize_t n;
    while ((n = read(0, buf, sizeof buf)) > 0) WriteAll(1, buf, static_cast<size_t>(n));
    return 0;
  }
  if (cmd == "bytes") {
    long n = std::atol(argv[2]);
    std::string block(256, '\0');
    for (int i = 0; i < 256; ++i) block[static_cast<size_t>(i)] = static_cast<char>(i);
    while (n > 0) {
      size_t k = n < 256 ? static_cast<size_t>(n) : 256;
      WriteAll(1, block.data(), k);
      n -= static_cast<long>(k);
    }
    return 0;
  }
  if (cmd == "zeros") {  // N bytes in large writes: a generator that costs next to nothing
    long long n = std::atoll(argv[2]);
    static char block[65536];
    while (n > 0) {
      size_t k = n < static_cast<long long>(sizeof block) ? static_cast<size_t>(n) : sizeof block;
      WriteAll(1, block, k);
      n -= static_cast<long long>(k);
    }
    return 0;
  }
  if (cmd == "big") {  // big N FILE: N bytes, then FILE is made and the program ends
    long n = std::atol(argv[2]);
    std::string block(4096, 'b');
    while (n > 0) {
      size_t k = n < 4096 ? static_cast<size_t>(n) : 4096;
      WriteAll(1, block.data(), k);
      n -= static_cast<long>(k);
    }
    FILE* f = std::fopen(argv[3], "w");
    if (f != nullptr) std::fclose(f);
    return 0;
  }
  if (cmd == "fds") {
    DIR* d = opendir("/proc/self/fd");
    int self = dirfd(d);
    std::string list;
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      if (std::atoi(e->d_name) == self) continue;
      list += std::string(e->d_name) + " ";
    }
    closedir(d);
    Say(1, "fds " + list + "\n");
    return 0;
  }
  if (cmd == "quick") {
    Say(1, argv[2]);
    return 0;
  }
  if (cmd == "flood") {
    signal(SIGPIPE, SIG_DFL);
    for (;;) Say(1, "y\n");
  }
  if (cmd == "pid") {
    Say(1, "pid " + std::to_string(getpid()) + "\n");
    char c;
    while (read(0, &c, 1) > 0) {
    }
    return 0;
  }
  if (cmd == "orphan") {
    pid_t grandchild = fork();
    if (grandchild == 0) {
      // Keeps standard output open after its parent has gone, until the last reader of that
      // pipe has gone too: a pipe's write end reports an error then (at most 30 s).
      pollfd end{1, 0, 0};
      poll(&end, 1, 30000);
      _exit(0);
    }
    if (argc > 2) {  // orphan FILE: the grandchild's process id into FILE
      FILE* f = std::fopen(argv[2], "w");
      if (f != nullptr) {
        std::fprintf(f, "%d\n", static_cast<int>(grandchild));
        std::fclose(f);
      }
    }
    Say(1, "parent done\n");
    return 0;
  }
  Say(2, "testchild: unknown command\n");
  return 2;
}
