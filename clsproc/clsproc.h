// CLSPROC: the command-line syntax processor. It holds one line of parameter text
// (ClsText) and a 1-based position in it (ClsPos); the client calls typed operations in the
// order of its own syntax. The three tests (ClsTestKeyword, ClsTestKeywordWithSubfield,
// ClsAtEnd) answer false silently; every other operation that answers false has written
// exactly one diagnostic line to standard output. CLSPROC never ends the program.
//
// Capacities: a keyword candidate, the text of a number (positional or subfield) and the text
// of a boolean subfield are judged up to 32 characters, a positional boolean up to 127 (the
// whole line). A longer text is never judged by its first part: it is no keyword (the tests
// answer false), no number ("INVALID NUMERIC ..." line, false) and no boolean word ("INVALID
// BOOLEAN ..." line, false); the diagnostic shows its first 32 characters, and so does the
// UNIDENTIFIED KEYWORD PARAMETER line. A token or string that a reader stores is cut to the
// capacity of the caller's destination: a caller that must not take a cut value reads into
// 127 characters (the longest a line holds) and checks the length.
#pragma once

#include <cstdint>

#include "strutils/strutils.h"

extern LSTRING<127> ClsText;   // the parse text
extern int16_t ClsPos;          // next character to examine; > length: used up
extern LSTRING<16> ClsKeyword;  // pattern of the last keyword matched with a subfield

// Module start-up (interface version 1): starts SYSCTL, SYSENV and STRUTILS.
void ClsProcStart(uint16_t version);

// ---- parse text ----

// ClsText := the program's argument text (cut to 127); ClsPos := 1.
void ClsReadCommandLine();
// ClsText := one line from the keyboard, no prompt; ClsPos := 1.
void ClsReadKeyboardLine();
// Moves ClsPos over blanks (a position below 1 counts as 1); true when the text is used up.
bool ClsAtEnd();
// True when ClsAtEnd; otherwise writes the EXTRA PARAMETERS line and answers false.
bool ClsCheckEnd();
// Reads a string quoted with " or ' from source at pos (blanks skipped first) into dest; a
// doubled delimiter stands for one; characters beyond dest's capacity are dropped. pos ends
// just after the closing delimiter. False when no quote stands there or the string is not
// closed: dest and pos are then left as they were. A pos below 1 counts as 1.
bool ClsScanQuoted(LText source, int16_t& pos, LStrVar dest);

// ---- value conversion ----

// Numeric text (blanks around, a sign, radix notation such as 16#FF) to a 32-bit value;
// value unchanged on false.
bool ClsDecodeNumber(LText text, int32_t& value);
// True when the text is a boolean word of the four languages; value receives it.
bool ClsBooleanWord(LText text, bool& value);
// Decimal text of a default value: minimal width, "-" for negatives.
void ClsFormatDecimal(int32_t value, LStrVar text);

// ---- keywords and subfields ----

// True when the next token is the keyword (consumed); a token of more than 32 characters is
// no keyword.
bool ClsTestKeyword(LText pattern);
// True when the next word, ended by a blank or "(", is the keyword (consumed, pattern kept
// in ClsKeyword); a word of more than 32 characters is no keyword.
bool ClsTestKeywordWithSubfield(LText pattern);
// Subfield readers: "(" value ")" after the keyword; the ")" may be left out at the end of
// the line. False after a diagnostic; ClsPos stays when the subfield is malformed and moves
// past it when only the conversion failed. A numeric or boolean value of more than 32
// characters is invalid.
bool ClsGetSubfieldToken(LStrVar dest);
bool ClsGetSubfieldString(LStrVar dest);
bool ClsGetSubfieldLongInt(int32_t& value);
bool ClsGetSubfieldInteger(int16_t& value);
bool ClsGetSubfieldWord(uint16_t& value);
bool ClsGetSubfieldBoolean(bool& value);
// Writes the UNIDENTIFIED KEYWORD PARAMETER line for the next token (its first 32
// characters); ClsPos stays.
void ClsUnidentifiedKeyword();
// Writes ClsKeyword without its bars and without a line end.
void ClsWriteKeyword();

// ---- positional parameters ----
// Each takes the next token of the line, or prompts "name [default] - " at the keyboard
// (the prompt on the terminal, where the answer is typed and edited) when the line is used
// up; without a terminal the answer is empty (ConReadLine), and so the default or the
// parameter missing. False after a diagnostic (on standard output). An empty default is no
// default. A
// number's text of more than 32 characters is invalid; a string on the line that is not a
// closed quoted string leaves dest as it was.

bool ClsGetToken(LText name, LStrVar dest);
bool ClsGetTokenDefault(LText name, LText def, LStrVar dest);
bool ClsGetString(LText name, LStrVar dest);
bool ClsGetStringDefault(LText name, LText def, LStrVar dest);
bool ClsGetInteger(LText name, int16_t& value);
bool ClsGetIntegerDefault(LText name, int16_t def, int16_t& value);
bool ClsGetLongInt(LText name, int32_t& value);
// A default of -2147483648, which no text converts to, is taken as it is for a blank answer.
bool ClsGetLongIntDefault(LText name, int32_t def, int32_t& value);
bool ClsGetWord(LText name, uint16_t& value);
bool ClsGetWordDefault(LText name, uint16_t def, uint16_t& value);
bool ClsGetBoolean(LText name, bool& value);
bool ClsGetBooleanDefault(LText name, bool def, bool& value);
