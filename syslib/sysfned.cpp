// sysfned.cpp - file-name editing: extensions, directory and name, wildcards.
#include "syslib/sysfned.h"

#include "strutils/blanks.h"
#include "syslib/sysint.h"

namespace {

// Edits file names purely as text. Positions are 1-based, with 0 for none: the extension routines
// find the last non-blank character, then scan left for a dot until a separator ends the last
// component. Only backslash and colon separate, so a forward slash is an ordinary character.
// SplitPath and MakePath measure before they write, and answer a result that does not fit with
// empty output and RC_TOO_LONG.
ModuleRecord g_self{nullptr, "SYSFNED", 1};

int16_t LastNonBlank(LText s) {
  int16_t p = s.count;
  TrimBlanksRight(s.count, s.chars, p);
  return p;
}

bool Separator(char c) { return c == '\\' || c == ':'; }

// Position of the dot that starts the last component's extension, 0 when it has none.
// Starts from the last non-blank character p (which is no separator and no dot).
int16_t ExtensionDot(LText s, int16_t p) {
  for (; p > 0; --p) {
    char c = s.chars[p - 1];
    if (Separator(c)) return 0;
    if (c == '.') return p;
  }
  return 0;
}

// The index goes through unsigned char because a plain char may be negative and would read before
// the table.
uint8_t Up(char c) { return UpperCaseTable[static_cast<unsigned char>(c)]; }

}  // namespace

void SysFnedStart(uint16_t version) {
  if (!SysRegisterModule(g_self, version)) return;
  StrUtilsStart(2);
}

void AddDefaultExtension(LStrVar name, LText extension) {
  int16_t p = LastNonBlank(name);
  if (p == 0) return;
  char c = name.chars[p - 1];
  if (Separator(c) || c == '.') return;
  // In A:\DIR.X\PROG the scan stops at the last backslash, so the directory's dot does not prevent
  // the addition.
  if (ExtensionDot(name, p) != 0) return;
  if (extension.count <= 0) return;
  // A cut extension (".", ".E", ...) would name another file than either form.
  if (*name.len + 1 + extension.count > name.cap) return;
  StrAppend(name, ".");
  StrAppend(name, extension);
}

void SplitPath(LText full, LStrVar directory, LStrVar name, uint16_t& rc) {
  int16_t p = LastNonBlank(full);
  while (p >= 1) {
    char c = full.chars[p - 1];
    if (IsBlank(c) || Separator(c)) break;
    --p;
  }
  int16_t nameStart = static_cast<int16_t>(p + 1);
  // Counted before p may move, so a backslash dropped below goes to neither part.
  int16_t nameCount = static_cast<int16_t>(full.count - p);
  if (p > 1 && full.chars[p - 1] == '\\') {
    char before = full.chars[p - 2];
    if (before != ':' && !IsBlank(before)) --p;
  }
  if (nameCount > name.cap || p > directory.cap) {
    *name.len = 0;
    *directory.len = 0;
    rc = RC_TOO_LONG;
    return;
  }
  StrSubstring(full, nameStart, nameCount, name);
  StrSubstring(full, 1, p, directory);
  rc = 0;
}

void MakePath(LText directory, LText name, LStrVar result, uint16_t& rc) {
  // Such a name is taken as it stands and the directory is ignored.
  bool own = name.count <= 0 || name.chars[0] == '.' || name.chars[0] == '\\';
  for (int16_t i = 0; !own && i < name.count; ++i) own = Separator(name.chars[i]);
  rc = 0;
  if (own) {
    if (name.count > result.cap) {
      *result.len = 0;
      rc = RC_TOO_LONG;
      return;
    }
    StrAssign(name, result);
    return;
  }
  // The directory is trimmed in a string of its own first, so that its full length is
  // known before anything is joined.
  LSTRING<255> dir;
  StrAssignTrimmed(directory, dir);
  // An empty directory gets no backslash, which would move the name to the root.
  bool separate = dir.len > 0 && !Separator(dir.chars[dir.len - 1]);
  if (dir.len + (separate ? 1 : 0) + name.count > result.cap) {
    *result.len = 0;
    rc = RC_TOO_LONG;
    return;
  }
  StrAssign(dir, result);
  if (separate) StrAppend(result, "\\");
  StrAppend(result, name);
}

void RemoveExtension(LStrVar name) {
  int16_t p = LastNonBlank(name);
  if (p == 0) return;
  char c = name.chars[p - 1];
  if (Separator(c) || c == '.') return;
  int16_t dot = ExtensionDot(name, p);
  // A dot at position 1, as in .PROFILE, starts no extension. PROG.EXE has its dot at 5 and keeps
  // 4 characters.
  if (dot < 2) return;
  *name.len = static_cast<uint8_t>(dot - 1);
}

void GetExtension(LText name, LStrVar extension) {
  *extension.len = 0;
  int16_t q = LastNonBlank(name);
  if (q == 0) return;
  char c = name.chars[q - 1];
  if (Separator(c) || c == '.') return;
  int16_t dot = ExtensionDot(name, q);
  if (dot < 2) return;
  StrSubstring(name, static_cast<int16_t>(dot + 1), static_cast<int16_t>(q - dot), extension);
}

bool MatchWildcard(LText pattern, LText name) {
  int16_t i = 1, j = 1;
  for (;;) {
    if (i > pattern.count) return j > name.count;
    uint8_t ch = Up(pattern.chars[i - 1]);
    ++i;
    if (ch == '?') {
      if (j <= name.count && name.chars[j - 1] != '.') ++j;
    } else if (ch == '*') {
      bool hasNext = i <= pattern.count;
      uint8_t next = hasNext ? Up(pattern.chars[i - 1]) : 0;
      // The star stops at the first character equal to the next pattern character and is not
      // retried: *B does not match ABCB. It never crosses a dot.
      while (j <= name.count && name.chars[j - 1] != '.' &&
             !(hasNext && Up(name.chars[j - 1]) == next))
        ++j;
    } else {
      if (j > name.count || Up(name.chars[j - 1]) != ch) return false;
      ++j;
    }
  }
}
