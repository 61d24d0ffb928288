// What an operation writes to standard output (handle 1), captured in-process.
#pragma once

#include <unistd.h>

#include <functional>
#include <string>

namespace kt {

inline std::string Captured(const std::function<void()>& fn) {
  int p[2];
  if (pipe(p) != 0) return "<no pipe>";
  int saved = dup(1);
  dup2(p[1], 1);
  close(p[1]);
  fn();
  dup2(saved, 1);
  close(saved);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(p[0]);
  return out;
}

}  // namespace kt
