// SYSEMSG: readable texts for the system codes that file and memory operations produce and
// for two of the library's own codes, with their message classes.
#pragma once

#include <cstdint>

#include "strutils/strutils.h"

// Module start-up (interface version 1): starts EMSGMGR and STRUTILS, then registers
// SystemErrorText.
void SysEmsgStart(uint16_t version);

// A message routine: the text and class for rc, or found = false (msg unchanged, class
// MSG_SHOW_LOCATION).
void SystemErrorText(uint16_t rc, LStrVar msg, uint16_t& msgClass, bool& found);
