// SYSCTL: program errors, termination, console output and keyboard input, running a
// program, sleeping.
//
// Console output goes straight to handle 1 (whatever it refers to at the moment), one write
// per piece, with LF as line end (Linux's; a terminal in its usual mode shows it as a new
// line). A failed console write ends the process at once: with exit code 141 and no message
// when the reader of our output has gone (a broken pipe, as a program ended by SIGPIPE), else
// with exit code 127 after the line "ERROR: Write to standard output failed, RC = " and the
// code on the terminal (standard error without one). The keyboard is the controlling
// terminal, never standard input.
#pragma once

#include <cstdint>

#include "strutils/strutils.h"

// Module start-up (interface version 1): starts STRUTILS and SYSINT.
void SysCtlStart(uint16_t version);

// Writes an empty line and "Program error[ errNo][ in module M][: detail][, RC = rc]"
// (cut at 127 characters), then ends the program with exit code 126.
[[noreturn]] void ProgramError(LText module, LText detail, int16_t errNo, int16_t rc);
// The second form: "Program error[ in module M][, RC = rc][, detail]", 255 characters.
[[noreturn]] void ProgramErrorRc(LText module, int16_t rc, LText detail);

// Writes out the buffered text output, then ends the process (all threads) with the low
// 8 bits of exitCode.
[[noreturn]] void StopProgram(uint16_t exitCode);

// One write of the characters to handle 1; returns only when all of them were written.
void ConWrite(LText text);
// ConWrite of the text (when not empty), then of LF.
void ConWriteLine(LText text);
// Writes a prompt where the keyboard is read: the terminal (handle 2 without one), so that
// it stands where the answer is typed and echoed, wherever standard output goes. What a
// terminal that has hung up does not take is lost (the keyboard's next read reports it).
void ConWritePrompt(LText text);
// One line typed at the keyboard, edited there as readline's users expect, then LF on the
// terminal. At most the line's capacity (and 128) is taken: the keyboard refuses a key
// beyond it with a bell. Without a keyboard at all (no controlling terminal) the line is
// empty, as Ctrl-D on an empty line gives it; any other failure of the keyboard is a
// program error.
void ConReadLine(LStrVar line);
// True with the character when a key is waiting (it is consumed); false at once otherwise,
// ch unchanged.
bool ConPollKey(char& ch);
// Waits for a key and gives its character.
void ConReadKey(char& ch);

// Runs a program to its end: program text and argument text (split into words by the
// command-line quoting rule). rc RC_TOO_LONG when they do not fit, 20123 (invalid name)
// for a program text and 87 for an argument text that holds a zero byte (nothing is run);
// mapped system code when the program cannot run. The program gets our whole environment,
// also the variables that did not fit the environment segment (64 KiB).
void RunProgram(LText program, LText arguments, uint16_t& resultCode, uint16_t& terminationCode,
                uint16_t& rc);
// Suspends the calling thread.
void SleepMs(uint32_t milliseconds);

// Buffered text output to standard output, for the program's own texts (help, progress
// lines). A line is written out when it ends; StopProgram writes out what is left.
void OutWrite(LText text);
void OutWriteLine(LText text);  // the text and LF
void OutFlush();
