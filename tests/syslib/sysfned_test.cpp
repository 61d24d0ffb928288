// File-name editing by text rules.
#include <string>

#include <gtest/gtest.h>

#include "syslib/sysfned.h"
#include "tests/support/lstr.h"

namespace {

using kt::T;
using kt::S;

TEST(AddDefaultExtension, OnlyWhenTheLastComponentHasNone) {
  struct Row {
    std::string name, ext, result;
  } rows[] = {
      {"PROG", "EXE", "PROG.EXE"}, {"PROG.CMD", "EXE", "PROG.CMD"},
      {"C:\\DIR.X\\PROG.COM", "EXE", "C:\\DIR.X\\PROG.COM"}, {".PROFILE", "EXE", ".PROFILE"},
      {"C:\\DIR.X\\PROG", "EXE", "C:\\DIR.X\\PROG.EXE"}, {"PROG.", "EXE", "PROG."},
      {"C:", "EXE", "C:"}, {"C:\\", "EXE", "C:\\"}, {"", "EXE", ""}, {"PROG", "", "PROG"},
      {"ls", "EXE", "ls.EXE"}, {"/usr/bin/ls", "EXE", "/usr/bin/ls.EXE"},
      {"./dir.d/prog", "EXE", "./dir.d/prog"},  // a "/" is no separator in these rules
  };
  for (const Row& r : rows) {
    LSTRING<64> n;
    StrAssign(T(r.name), n);
    AddDefaultExtension(n, T(r.ext));
    EXPECT_EQ(S(n), r.result) << r.name;
  }
}

TEST(AddDefaultExtension, CutsAtTheCapacity) {
  LSTRING<64> n;
  StrAssign(T(std::string(62, 'p')), n);
  AddDefaultExtension(n, "EXE");
  EXPECT_EQ(S(n), std::string(62, 'p') + ".E");
  StrAssign(T(std::string(64, 'p')), n);
  AddDefaultExtension(n, "EXE");
  EXPECT_EQ(S(n), std::string(64, 'p'));
}

TEST(SplitPath, DirectoryAndName) {
  struct Row {
    std::string full, dir, name;
  } rows[] = {{"C:\\A\\B.EXE", "C:\\A", "B.EXE"}, {"C:\\B.EXE", "C:\\", "B.EXE"},
              {"\\B.EXE", "\\", "B.EXE"}, {"C:B.EXE", "C:", "B.EXE"}, {"B.EXE", "", "B.EXE"},
              {"X Y.Z", "X ", "Y.Z"}};
  for (const Row& r : rows) {
    LSTRING<32> d, n;
    SplitPath(T(r.full), d, n);
    EXPECT_EQ(S(d), r.dir) << r.full;
    EXPECT_EQ(S(n), r.name) << r.full;
  }
}

TEST(MakePath, PlacesTheNameUnlessItHasAPath) {
  struct Row {
    std::string dir, name, result;
  } rows[] = {{"C:\\A", "B.EXE", "C:\\A\\B.EXE"}, {"C:\\A\\", "B.EXE", "C:\\A\\B.EXE"},
              {"C:", "B", "C:B"}, {"C:\\A", "D:X", "D:X"}, {"C:\\A", "\\X", "\\X"},
              {"C:\\A", ".\\X", ".\\X"}, {"", "B", "B"}, {"  C:\\A  ", "B", "C:\\A\\B"},
              {"C:\\A", "", ""}};
  for (const Row& r : rows) {
    LSTRING<32> out;
    MakePath(T(r.dir), T(r.name), out);
    EXPECT_EQ(S(out), r.result) << r.dir << " + " << r.name;
  }
}

TEST(Extensions, RemoveAndGet) {
  struct Row {
    std::string name, removed, ext;
  } rows[] = {{"A.B.C", "A.B", "C"}, {".PROFILE", ".PROFILE", ""}, {"ABC.", "ABC.", ""},
              {"C:\\X.D\\FILE", "C:\\X.D\\FILE", ""}, {"NAME.TXT", "NAME", "TXT"},
              {"NAME.TXT  ", "NAME", "TXT"}, {"", "", ""}, {"C:", "C:", ""}};
  for (const Row& r : rows) {
    LSTRING<32> n, e;
    StrAssign(T(r.name), n);
    RemoveExtension(n);
    EXPECT_EQ(S(n), r.removed) << r.name;
    StrAssign("old", e);
    GetExtension(T(r.name), e);
    EXPECT_EQ(S(e), r.ext) << r.name;
  }
}

TEST(MatchWildcard, StarAndQuestionMarkWithoutBacktracking) {
  struct Row {
    std::string pattern, name;
    bool match;
  } rows[] = {{"*.EXE", "prog.exe", true}, {"*", "prog.exe", false}, {"*", "prog", true},
              {"*.*", "prog.exe", true}, {"*.*", "prog", false}, {"PRO?.EXE", "pro.exe", true},
              {"PRO?.EXE", "PROG.EXE", true}, {"A*B", "AXXB", true}, {"A*B", "AXBXB", false},
              {"", "", true}, {"", "a", false}, {"?", "", true}, {"a", "A", true},
              {"\x84*", "\x8E" "x", true}};
  for (const Row& r : rows)
    EXPECT_EQ(MatchWildcard(T(r.pattern), T(r.name)), r.match) << r.pattern << " ~ " << r.name;
}

}  // namespace
