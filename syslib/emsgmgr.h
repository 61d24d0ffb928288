// EMSGMGR: turns a library return code into a message text and a message class by asking
// the registered message routines in turn; a code that none knows gets a fallback text.
#pragma once

#include <cstdint>

#include "strutils/strutils.h"

// A routine that knows the code assigns msg (cut to its capacity), sets msgClass and
// found = true; otherwise found = false and msg is left alone.
using MessageRoutine = void (*)(uint16_t rc, LStrVar msg, uint16_t& msgClass, bool& found);

// Message classes: nothing more to show; show the program location; the error concerns a
// file (show its name, or the location when there is none).
constexpr uint16_t MSG_PLAIN = 0;
constexpr uint16_t MSG_SHOW_LOCATION = 1;
constexpr uint16_t MSG_FILE_ERROR = 2;

// Module start-up (interface version 1): starts SYSCTL, SYSEMSG, ASMUTILS and STRUTILS.
void EmsgMgrStart(uint16_t version);

// Adds the routine (once); program error 1 when 16 routines are registered already.
void RegisterMessageRoutine(MessageRoutine routine);
// Always fills msg and msgClass; found tells whether a routine knew the code. The fallback
// is "Unexpected internal error, RC = " and the code as signed decimal, MSG_SHOW_LOCATION.
void GetErrorMessage(uint16_t rc, LStrVar msg, uint16_t& msgClass, bool& found);
