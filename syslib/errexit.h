// ERREXIT: ends the program after an error that the user is to read: one line that begins
// "ERROR: ", a second line with the program location when the message class asks for it,
// exit code 127. None of these returns.
#pragma once

#include <cstdint>

#include "strutils/strutils.h"

// Module start-up (interface version 1): starts SYSCTL, STRUTILS, HEXUTILS and EMSGMGR.
void ErrExitStart(uint16_t version);

// The message for rc; the location line when its class asks for it.
[[noreturn]] void ErrorExit(uint16_t rc);
// As ErrorExit; for a file error the file name is shown instead of the location.
[[noreturn]] void ErrorExitFile(uint16_t rc, LText fileName);
// As ErrorExit, with ", " and the text added to the message.
[[noreturn]] void ErrorExitText(uint16_t rc, LText text);
// "ERROR: " and the text; no location.
[[noreturn]] void ErrorExitMsg(LText text);
// "ERROR: ", the text and the file-name part; no location.
[[noreturn]] void ErrorExitMsgFile(LText text, LText fileName);
