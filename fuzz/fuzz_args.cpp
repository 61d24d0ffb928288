// The argument text and its split: the text is the words joined by single blanks, exactly
// and cut to the room given; the split of that text gives the words back when none is empty
// or holds a blank or a double quote; the split never writes beyond its room.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "platform/os2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // NUL bytes separate the arguments (an argument can hold every other byte); the first
  // byte chooses the room of the text.
  if (size == 0) return 0;
  size_t room = data[0];
  std::vector<std::string> args(1, "prog");
  std::string cur;
  for (size_t i = 1; i < size && args.size() < 60; ++i) {
    if (data[i] == 0) {
      args.push_back(cur);
      cur.clear();
    } else {
      cur += static_cast<char>(data[i]);
    }
  }
  if (size > 1) args.push_back(cur);
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::string joined;
  for (size_t i = 1; i < args.size(); ++i) joined += (i > 1 ? " " : "") + args[i];

  // Into a room of its own size and into the room the first byte chose.
  std::vector<char> text(joined.size() + 1 + 16, '#');
  size_t n = PlatJoinArgs(static_cast<int>(argv.size()), argv.data(), text.data(), joined.size() + 1);
  if (n != joined.size() || std::memcmp(text.data(), joined.data(), n) != 0 || text[n] != '\0') std::abort();
  if (text[n + 1] != '#') std::abort();
  std::vector<char> small(room + 16, '#');
  size_t m = PlatJoinArgs(static_cast<int>(argv.size()), argv.data(), small.data(), room);
  size_t want = room == 0 ? 0 : (joined.size() < room - 1 ? joined.size() : room - 1);
  if (m != want || std::memcmp(small.data(), joined.data(), m) != 0) std::abort();
  if (room > 0 && small[m] != '\0') std::abort();
  for (size_t i = room; i < small.size(); ++i)
    if (small[i] != '#') std::abort();

  bool plain = true;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i].empty()) plain = false;
    for (char c : args[i])
      if (static_cast<unsigned char>(c) <= 0x20 || c == '"') plain = false;
  }
  std::vector<char> words(n + args.size() + 16, '#');
  std::vector<char*> split(args.size() + 4);
  int count = PlatSplitArgs(text.data(), words.data(), n + args.size(), split.data(),
                            static_cast<int>(split.size()));
  for (size_t i = n + args.size(); i < words.size(); ++i)
    if (words[i] != '#') std::abort();
  if (plain) {
    if (count != static_cast<int>(args.size()) - 1) std::abort();
    for (int i = 0; i < count; ++i)
      if (args[static_cast<size_t>(i) + 1] != split[static_cast<size_t>(i)]) std::abort();
  }
  return 0;
}
