// The argument text and its split as a pair: split of join gives back the argv.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "platform/os2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // NUL bytes separate the arguments (an argument can hold every other byte).
  std::vector<std::string> args(1, "prog");
  std::string cur;
  for (size_t i = 0; i < size && args.size() < 60; ++i) {
    if (data[i] == 0) {
      args.push_back(cur);
      cur.clear();
    } else {
      cur += static_cast<char>(data[i]);
    }
  }
  if (size > 0) args.push_back(cur);
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::vector<char> text(3 * size + 2 * args.size() + 16);
  size_t n = PlatJoinArgs(static_cast<int>(argv.size()), argv.data(), text.data(), text.size());
  if (n + 1 >= text.size()) std::abort();  // the buffer was large enough for any argv
  std::vector<char> words(n + args.size() + 16);
  std::vector<char*> split(args.size() + 4);
  int count = PlatSplitArgs(text.data(), words.data(), words.size(), split.data(),
                            static_cast<int>(split.size()));
  if (count != static_cast<int>(args.size()) - 1) std::abort();
  for (int i = 0; i < count; ++i)
    if (args[static_cast<size_t>(i) + 1] != split[static_cast<size_t>(i)]) std::abort();
  return 0;
}
