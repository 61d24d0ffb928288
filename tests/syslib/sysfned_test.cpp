// File-name editing by text rules.
#include <string>

#include <gtest/gtest.h>

#include "syslib/sysfned.h"
#include "tests/support/lstr.h"

namespace {

using kt::T;
using kt::S;

// The dot is looked for in the last component only, so "C:\DIR.X\PROG" gains ".EXE" despite the
// dot in its directory. A dot at the start or end of that component also blocks the addition.
// Names ending in ":" or "\" have no last component and stay unchanged, as does the empty name; an
// empty extension adds no bare dot.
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

TEST(AddDefaultExtension, OnlyAWholeExtensionIsAdded) {
  // 60 characters leave room for ".EXE"; from 61 on the name stays as it is, never with
  // ".", ".E" or ".EX" behind it.
  for (int length : {59, 60, 61, 62, 63, 64}) {
    // The string holds 64 characters and ".EXE" needs four: 60 + 4 = 64 just fits, while 61 + 4 =
    // 65 does not.
    std::string name(static_cast<size_t>(length), 'p');
    LSTRING<64> n;
    StrAssign(T(name), n);
    AddDefaultExtension(n, "EXE");
    EXPECT_EQ(S(n), length <= 60 ? name + ".EXE" : name) << length;
  }
}

// The name begins after the last "\", ":" or blank. A colon or blank stays with the directory, but
// a "\" is dropped unless it marks a root: "C:\A\B.EXE" gives "C:\A", while "C:\B.EXE" keeps
// "C:\".
TEST(SplitPath, DirectoryAndName) {
  struct Row {
    std::string full, dir, name;
  } rows[] = {{"C:\\A\\B.EXE", "C:\\A", "B.EXE"}, {"C:\\B.EXE", "C:\\", "B.EXE"},
              {"\\B.EXE", "\\", "B.EXE"}, {"C:B.EXE", "C:", "B.EXE"}, {"B.EXE", "", "B.EXE"},
              {"X Y.Z", "X ", "Y.Z"}};
  for (const Row& r : rows) {
    LSTRING<32> d, n;
    // Starting from a nonzero code proves that success is reported by writing 0, not by leaving
    // the variable alone.
    uint16_t rc = 1;
    SplitPath(T(r.full), d, n, rc);
    EXPECT_EQ(rc, 0) << r.full;
    EXPECT_EQ(S(d), r.dir) << r.full;
    EXPECT_EQ(S(n), r.name) << r.full;
  }
}

// A name that has a drive, a "\" or is ".." replaces the directory altogether, and an empty name
// gives an empty result. Blanks around the directory are trimmed. No "\" is put after a bare "C:",
// since "C:\B" would mean the root and not the drive's current directory.
TEST(MakePath, PlacesTheNameUnlessItHasAPath) {
  struct Row {
    std::string dir, name, result;
  } rows[] = {{"C:\\A", "B.EXE", "C:\\A\\B.EXE"}, {"C:\\A\\", "B.EXE", "C:\\A\\B.EXE"},
              {"C:", "B", "C:B"}, {"C:\\A", "D:X", "D:X"}, {"C:\\A", "\\X", "\\X"},
              {"C:\\A", ".\\X", ".\\X"}, {"C:\\A", "..", ".."}, {"", "B", "B"}, {"  C:\\A  ", "B", "C:\\A\\B"},
              {"C:\\A", "", ""}};
  for (const Row& r : rows) {
    LSTRING<32> out;
    uint16_t rc = 1;
    MakePath(T(r.dir), T(r.name), out, rc);
    EXPECT_EQ(rc, 0) << r.dir << " + " << r.name;
    EXPECT_EQ(S(out), r.result) << r.dir << " + " << r.name;
  }
}

// A part that does not fit its string is refused: a shorter name would be another file.
TEST(SplitPathAndMakePath, APartThatDoesNotFitIsRefusedNotCut) {
  // Joined with a "\" these make 17 characters, yet both parts fit strings of 8 because the
  // separator belongs to neither. One more character on either side makes that part 9 long and
  // gives 3000.
  const std::string dir8 = "C:\\ABCDE", name8 = "NAME.EXE";  // 8 characters each
  struct Split {
    std::string full;
    uint16_t rc;
  } splits[] = {{dir8 + "\\" + name8, 0}, {dir8 + "X\\" + name8, 3000},
                {dir8 + "\\" + name8 + "X", 3000}};
  for (const Split& r : splits) {
    LSTRING<8> d, n;
    // Old text in both outputs shows that a refusal empties the two together, even when one part
    // alone would have fitted.
    StrAssign("stale", d);
    StrAssign("stale", n);
    uint16_t rc = 1;
    SplitPath(T(r.full), d, n, rc);
    EXPECT_EQ(rc, r.rc) << r.full;
    EXPECT_EQ(S(d), r.rc == 0 ? dir8 : "") << r.full;
    EXPECT_EQ(S(n), r.rc == 0 ? name8 : "") << r.full;
  }
  // The limit of 11 applies to the finished path: "C:\A" + "\" + "BCDEFG" is 4 + 1 + 6 = 11, and
  // one more letter is refused. Names that replace the directory are measured too; the last two
  // rows are 12 characters each.
  struct Make {
    std::string dir, name, result;
    uint16_t rc;
  } makes[] = {{"C:\\A", "BCDEFG", "C:\\A\\BCDEFG", 0}, {"C:\\A", "BCDEFGH", "", 3000},
               {"C:\\A\\", "BCDEFG", "C:\\A\\BCDEFG", 0}, {"", "ABCDEFGHIJKL", "", 3000},
               {"C:\\A", "\\ABCDEFGHIJK", "", 3000}, {"C:\\A", "D:ABCDEFGHIJ", "", 3000}};
  for (const Make& r : makes) {
    LSTRING<11> out;
    StrAssign("stale", out);
    uint16_t rc = 1;
    MakePath(T(r.dir), T(r.name), out, rc);
    EXPECT_EQ(rc, r.rc) << r.dir << " + " << r.name;
    EXPECT_EQ(S(out), r.result) << r.dir << " + " << r.name;
  }
}

// Only the last dot counts, so "A.B.C" loses just ".C". Trailing blanks are ignored, and names
// without an extension come back whole.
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
    // The old text must be gone afterwards, also where the name has no extension and the expected
    // result is empty.
    StrAssign("old", e);
    GetExtension(T(r.name), e);
    EXPECT_EQ(S(e), r.ext) << r.name;
  }
}

// A star runs to the first place where the next pattern character occurs and is never retried: in
// "AXBXB" the star of "A*B" stops at the first B, and the remaining "XB" fails the match. It also
// stops at a dot, which is why "*" alone misses "prog.exe". A "?" may stand for nothing before a
// dot or at the end. Case is ignored, beyond ASCII too, as the last row shows.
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
