// The environment-segment builder and its lookup against a model: the segment holds, in
// order, exactly the strings that fit beside the rest kept whole (one that does not fit is
// left out and the rest go on), closed by an empty string, the path, the program name and the argument text; the
// lookup finds the first kept string of a name and nothing else; neither reads or writes
// outside the segment (a heap block of exactly its size).
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "platform/envlayout.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Pieces in{data, size};
  size_t cap = 4096 + static_cast<size_t>(in.Byte()) * 240;  // up to a whole 64 KiB segment
  std::vector<std::string> env;
  while (in.at < in.size && env.size() < 200) {
    uint8_t len = in.Byte();
    uint8_t repeat = in.Byte() % 64 + 1;  // long values come up without long inputs
    std::string name, value;
    for (uint8_t i = 0; i < len % 6 + 1; ++i) name += static_cast<char>('A' + in.Byte() % 4);
    std::string piece;
    for (uint8_t i = 0; i < len / 8; ++i) {
      char c = static_cast<char>(in.Byte());
      piece += c == 0 ? 'z' : c;
    }
    for (uint8_t r = 0; r < repeat; ++r) value += piece;
    env.push_back(name + "=" + value);
  }
  std::vector<const char*> envp;
  for (const std::string& e : env) envp.push_back(e.c_str());
  envp.push_back(nullptr);
  const char* path = "/opt/kestravo/bin/prog";
  const char* argv[] = {"prog", "one", "two words", nullptr};
  char* seg = static_cast<char*>(std::calloc(cap, 1));
  uint16_t cmd = plat::BuildEnvSeg(envp.data(), path, "prog", 3, argv, seg, cap);

  // The model: what fits, in order, with room kept for the closing zero byte and for the
  // path, the program name and the argument text whole, each with its zero byte.
  const char* text = "one two words";
  size_t tail = std::strlen(path) + 1 + 4 + 1 + std::strlen(text) + 1;
  std::vector<std::string> kept;
  size_t n = 0;
  for (const std::string& e : env) {
    if (n + e.size() + 1 + 1 + tail > cap) continue;
    kept.push_back(e);
    n += e.size() + 1;
  }
  size_t at = 0;
  for (const std::string& e : kept) {
    Check(std::strcmp(seg + at, e.c_str()) == 0);
    at += e.size() + 1;
  }
  Check(seg[at] == '\0');
  Check(std::strcmp(seg + at + 1, path) == 0);
  Check(cmd == at + 1 + std::strlen(path) + 1);
  Check(std::strcmp(seg + cmd, "prog") == 0);
  Check(std::strcmp(seg + cmd + 5, text) == 0);

  for (const char* name : {"A", "AB", "BA", "CCC", "D", "ABCDAB", "AA", "A="}) {
    uint16_t off = 0;
    bool found = plat::ScanEnvSeg(seg, cap, name, &off);
    std::string want;
    bool has = false;
    size_t where = 0, pos = 0;
    for (const std::string& e : kept) {
      if (!has && e.compare(0, std::strlen(name), name) == 0 && e.size() > std::strlen(name) && e[std::strlen(name)] == '=') {
        has = true;
        where = pos + std::strlen(name) + 1;
      }
      pos += e.size() + 1;
    }
    Check(found == has);
    if (found) Check(off == where);
  }
  // The strings of a segment that is not closed are not read past its end.
  std::memset(seg, 'Q', cap);
  uint16_t off = 0;
  Check(!plat::ScanEnvSeg(seg, cap, "A", &off));
  std::free(seg);
  return 0;
}
