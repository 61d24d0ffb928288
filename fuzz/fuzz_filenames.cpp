// The file-name operations, each result checked by putting its parts back together (the
// capacities are large enough that nothing is cut):
// - SplitPath: directory + name is the full name, or directory + "\" + name where the
//   separating backslash was dropped (after a character that is no ":" and no blank); the
//   name, less its trailing blanks, holds no blank, ":" or "\". Joining the parts with
//   MakePath gives the full name back when it holds no blank, the name is not empty and does
//   not start with "." and no doubled backslash stood before it.
// - RemoveExtension and GetExtension: with an extension, the name up to its last non-blank
//   character is the removed form + "." + the extension, and the extension holds no ".",
//   ":" or "\"; without one, RemoveExtension leaves the name as it was.
// - AddDefaultExtension: the name as it was, or the name + "." + the extension exactly when
//   the name is not blank, its last non-blank character is no "\", ":" or "." and its last
//   component holds no "."; after it a second call changes nothing (for an extension
//   without ":" and "\", which would start a new component).
// - MakePath: the name alone when it is empty, starts with "." or "\" or holds ":" or "\";
//   otherwise the directory without outer blanks, a "\" when that is not empty and ends in
//   neither "\" nor ":", and the name.
// - Too small a string: SplitPath and MakePath give rc 3000 and empty parts exactly when
//   the whole result does not fit, otherwise the same parts as with room; AddDefaultExtension
//   either appends the whole "." + extension or leaves the name as it was, never a cut one.
// - MatchWildcard: a name without "?" and "*" matches itself, its letters A to Z in either
//   case; "*" matches a
//   name exactly when it holds no "."; "*.*" exactly when it holds one ".".
#include <cstring>
#include <string>

#include "fuzz/fuzz_common.h"
#include "syslib/sysfned.h"
#include "syslib/sysint.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }
bool IsSep(char c) { return c == '\\' || c == ':'; }

template <int C>
std::string S(const LSTRING<C>& s) {
  return std::string(s.chars, s.len);
}

LText Text(const std::string& s) { return LText(s.data(), static_cast<int>(s.size())); }

// The name up to its last non-blank character.
std::string Trimmed(const std::string& s) {
  size_t n = s.size();
  while (n > 0 && IsBlank(s[n - 1])) --n;
  return s.substr(0, n);
}

std::string TrimBoth(const std::string& s) {
  size_t a = 0;
  while (a < s.size() && IsBlank(s[a])) ++a;
  return Trimmed(s.substr(a));
}

void Split(const std::string& full) {
  LSTRING<64> dir, name;
  uint16_t rc = 1;
  SplitPath(Text(full), dir, name, rc);
  Check(rc == 0);
  std::string d = S(dir), n = S(name);
  bool dropped = full != d + n;
  if (dropped) {
    Check(full == d + "\\" + n);
    Check(!d.empty() && d.back() != ':' && !IsBlank(d.back()));
  }
  for (char c : Trimmed(n)) Check(!IsBlank(c) && !IsSep(c));
  bool blankFree = true;
  for (char c : full) blankFree = blankFree && !IsBlank(c);
  if (blankFree && !n.empty() && n[0] != '.' && !(dropped && d.back() == '\\')) {
    LSTRING<130> joined;
    MakePath(dir, name, joined, rc);
    Check(rc == 0 && S(joined) == full);
  }
}

void Extension(const std::string& full) {
  LSTRING<64> removed, ext;
  StrAssign(Text(full), removed);
  RemoveExtension(removed);
  GetExtension(Text(full), ext);
  std::string r = S(removed), e = S(ext);
  if (e.empty()) {
    Check(r == full);
  } else {
    Check(Trimmed(full) == r + "." + e);
    for (char c : e) Check(c != '.' && !IsSep(c));
  }
}

void AddExtension(const std::string& full, const std::string& extension) {
  LSTRING<255> name;
  StrAssign(Text(full), name);
  AddDefaultExtension(name, Text(extension));
  std::string t = Trimmed(full);
  bool hasDot = false;
  for (size_t i = t.size(); i > 0 && !IsSep(t[i - 1]); --i) hasDot = hasDot || t[i - 1] == '.';
  bool add = !t.empty() && !IsSep(t.back()) && t.back() != '.' && !hasDot && !extension.empty();
  Check(S(name) == (add ? full + "." + extension : full));
  if (add && extension.find_first_of(":\\") == std::string::npos) {
    std::string once = S(name);
    AddDefaultExtension(name, Text(extension));
    Check(S(name) == once);
  }
}

void Join(const std::string& directory, const std::string& name) {
  LSTRING<255> result;
  uint16_t rc = 1;
  MakePath(Text(directory), Text(name), result, rc);
  Check(rc == 0);
  bool own = name.empty() || name[0] == '.' || name[0] == '\\' ||
             name.find_first_of(":\\") != std::string::npos;
  std::string want = name;
  if (!own) {
    std::string d = TrimBoth(directory);
    want = d + (!d.empty() && !IsSep(d.back()) ? "\\" : "") + name;
  }
  Check(S(result) == want);
}

// The same operations into strings too small for some results.
void Small(const std::string& full, const std::string& other) {
  LSTRING<64> bigDir, bigName;
  LSTRING<32> dir, name;
  uint16_t rc = 1;
  SplitPath(Text(full), bigDir, bigName, rc);
  SplitPath(Text(full), dir, name, rc);
  if (bigDir.len <= 32 && bigName.len <= 32) Check(rc == 0 && S(dir) == S(bigDir) && S(name) == S(bigName));
  else Check(rc == RC_TOO_LONG && dir.len == 0 && name.len == 0);

  LSTRING<255> bigJoined;
  LSTRING<40> joined;
  MakePath(Text(full), Text(other), bigJoined, rc);
  MakePath(Text(full), Text(other), joined, rc);
  if (bigJoined.len <= 40) Check(rc == 0 && S(joined) == S(bigJoined));
  else Check(rc == RC_TOO_LONG && joined.len == 0);

  LSTRING<64> cut;
  LSTRING<255> room;
  StrAssign(Text(full), cut);
  StrAssign(Text(full), room);
  AddDefaultExtension(cut, Text(other));
  AddDefaultExtension(room, Text(other));
  Check(S(cut) == (room.len <= 64 ? S(room) : full));
}

void Wildcards(const std::string& name) {
  if (name.find_first_of("?*") == std::string::npos) {
    Check(MatchWildcard(Text(name), Text(name)));
    // The other case of every letter A to Z (the national letters do not all fold back).
    std::string other = name;
    for (char& c : other) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    Check(MatchWildcard(Text(other), Text(name)));
    Check(MatchWildcard(Text(name), Text(other)));
  }
  size_t dots = 0;
  for (char c : name) dots += c == '.';
  Check(MatchWildcard("*", Text(name)) == (dots == 0));
  Check(MatchWildcard("*.*", Text(name)) == (dots == 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Pieces in{data, size};
  LText a = in.Take(64);
  LText b = in.Rest(64);
  std::string first(a.chars, static_cast<size_t>(a.count));
  std::string second(b.chars, static_cast<size_t>(b.count));
  Split(first);
  Extension(first);
  AddExtension(first, second);
  Join(first, second);
  Wildcards(first);
  Small(first, second);
  MatchWildcard(a, b);  // any pattern against any name: runs to its end
  return 0;
}
