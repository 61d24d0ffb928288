// SYSFNED: file names edited by text rules alone (the file system is never asked), in the
// conventions of the names the library was written for: "\" separates directories, ":"
// follows a drive letter, "." introduces the extension of the last component. Trailing
// blanks of a name are ignored by the tests below.
#pragma once

#include <cstdint>

#include "strutils/strutils.h"

// Module start-up (interface version 1): starts STRUTILS.
void SysFnedStart(uint16_t version);

// Appends "." and the extension when the last component has none and both fit whole in
// the capacity; a name without room for them stays as it is.
void AddDefaultExtension(LStrVar name, LText extension);
// Directory and last component of a full name. rc 3000 when either part does not fit its
// string: both are then empty, never a shorter name.
void SplitPath(LText full, LStrVar directory, LStrVar name, uint16_t& rc);
// The name placed in the directory, unless it carries a drive or path already. rc 3000
// when the result does not fit its string: it is then empty, never a shorter name.
void MakePath(LText directory, LText name, LStrVar result, uint16_t& rc);
// The name without its extension and dot.
void RemoveExtension(LStrVar name);
// The extension without its dot, or empty.
void GetExtension(LText name, LStrVar extension);
// True when the name fits the pattern ("?" one character but a dot, "*" up to a dot or the
// pattern's next character, no backtracking), ignoring case.
bool MatchWildcard(LText pattern, LText name);
