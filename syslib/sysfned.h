// SYSFNED: file names edited by text rules alone (the file system is never asked), in the
// conventions of the names the library was written for: "\" separates directories, ":"
// follows a drive letter, "." introduces the extension of the last component. Trailing
// blanks of a name are ignored by the tests below.
#pragma once

#include <cstdint>

#include "strutils/strutils.h"

// Module start-up (interface version 1): starts STRUTILS.
void SysFnedStart(uint16_t version);

// Appends "." and the extension when the last component has none (cut at the capacity).
void AddDefaultExtension(LStrVar name, LText extension);
// Directory and last component of a full name.
void SplitPath(LText full, LStrVar directory, LStrVar name);
// The name placed in the directory, unless it carries a drive or path already.
void MakePath(LText directory, LText name, LStrVar result);
// The name without its extension and dot.
void RemoveExtension(LStrVar name);
// The extension without its dot, or empty.
void GetExtension(LText name, LStrVar extension);
// True when the name fits the pattern ("?" one character but a dot, "*" up to a dot or the
// pattern's next character, no backtracking), ignoring case.
bool MatchWildcard(LText pattern, LText name);
