// The program lookup over a made-up PATH: four folders, each holding none, some or all of
// kfz, kfz.EXE and kfz.exe (each runnable or not), a PATH of them in any order (with
// repeats and a missing folder), and a name with or without the extension. The program
// that runs is the first runnable one in the rule's order: for each folder in turn the name
// as given, then, for a name that ends in .EXE in any case, the name without it. When there
// is none, the start fails and no program runs. Each program tells which it is by its
// result code.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "platform/os2.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

std::string g_root;
const char* const kFiles[] = {"kfz", "kfz.EXE", "kfz.exe"};
const char* const kNames[] = {"kfz", "kfz.EXE", "kfz.exe", "kfz.Exe", "KFZ.EXE"};

std::string Folder(int d) { return g_root + "/d" + std::to_string(d); }

void Place(int d, int f, uint8_t state) {
  std::string file = Folder(d) + "/" + kFiles[f];
  unlink(file.c_str());
  if (state == 0) return;
  std::string script = "#!/bin/sh\nexit " + std::to_string(10 + d * 3 + f) + "\n";
  FILE* out = std::fopen(file.c_str(), "w");
  Check(out != nullptr);
  std::fputs(script.c_str(), out);
  std::fclose(out);
  chmod(file.c_str(), state == 1 ? 0755 : 0644);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_root.empty()) {
    char dir[] = "/tmp/kestravo-lookup-XXXXXX";
    Check(mkdtemp(dir) != nullptr);
    g_root = dir;
    for (int d = 0; d < 4; ++d) mkdir(Folder(d).c_str(), 0755);
  }
  Pieces in{data, size};
  uint8_t states[4][3];
  for (int d = 0; d < 4; ++d)
    for (int f = 0; f < 3; ++f) {
      states[d][f] = in.Byte() % 3;  // 0 absent, 1 runnable, 2 not runnable
      Place(d, f, states[d][f]);
    }
  const char* name = kNames[in.Byte() % 5];
  std::vector<int> order;
  std::string path;
  for (int k = in.Byte() % 6 + 1; k > 0; --k) {
    int d = in.Byte() % 5;  // 4: a folder that does not exist
    order.push_back(d);
    if (!path.empty()) path += ':';
    path += d == 4 ? g_root + "/missing" : Folder(d);
  }
  setenv("PATH", path.c_str(), 1);

  size_t nl = std::strlen(name);
  bool exe = nl > 4 && strcasecmp(name + nl - 4, ".EXE") == 0;
  bool bareIsKfz = exe && std::string(name, nl - 4) == "kfz";
  int want = -1;
  for (int d : order) {
    if (d == 4) continue;
    for (int f = 0; f < 3 && want < 0; ++f) {
      bool asGiven = std::strcmp(kFiles[f], name) == 0;
      if (asGiven && states[d][f] == 1) want = 10 + d * 3 + f;
    }
    if (want < 0 && bareIsKfz && states[d][0] == 1) want = 10 + d * 3;
    if (want >= 0) break;
  }

  char failing[260] = {};
  std::string args = std::string(name) + '\0' + '\0' + '\0';
  RESULTCODES codes{};
  uint16_t rc = DosExecPgm(failing, sizeof failing, 0, args.data(), FarPtr{0, 0}, &codes, name);
  if (want < 0) {
    Check(rc != 0);
  } else {
    Check(rc == 0);
    Check(codes.codeResult == want);
  }
  return 0;
}
