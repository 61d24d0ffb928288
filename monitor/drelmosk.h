// DRELMOSK: the monitor's main module. It starts the support modules, reads the command
// line, creates the termination queue, runs the child with pipes in place of its standard
// handles while the relay threads connect them to the monitor's own, and ends with the
// child's result code.
#pragma once

#include <cstdint>

#include "platform/os2.h"
#include "strutils/strutils.h"

// A saved-handle variable that holds no handle.
constexpr uint16_t NO_HANDLE = 0xFFFF;

// ---- monitor state ----
// The program to start; gets ".EXE" when it has none and it fits. Empty in the normal form
// when the program's word is longer: the word itself is then the name (ProgramWord).
extern LSTRING<64> ProgramName;
extern LSTRING<127> ProgramParms;  // its parameter text (the debug form's PARMS)
// The normal form: the word of our own argv that names the program; the program's arguments
// are the words after it, passed on exactly as we were given them. 0 in the debug form and
// for a name answered at the prompt.
extern uint16_t ProgramWord;
extern uint16_t SessionType;       // one of the SESSION_TYPE_* of platform/os2.h
extern uint16_t QueueHandle;
extern LSTRING<32> QueueName;      // "\QUEUES\KESTRAVO\" and our process id
extern uint16_t ChildResult;
extern uint16_t ExitCode;          // ChildResult, or 141 when the reader of our output has gone
extern bool DebugMode;
extern uint16_t SavedStdin, SavedStdout, SavedStderr;  // NO_HANDLE while not saved
extern uint16_t InputPipeWrite;   // our end of the child's standard input
extern uint16_t OutputPipeRead;   // our end of the child's standard output and error
// Our own copy of the read end of the child's input pipe, not inherited: kept only while our
// standard input is a file, whose unread rest goes back to it at the child's end; NO_HANDLE
// otherwise.
extern uint16_t InputPipeRead;
// The terminal mode (--tty): the child's standard handles are pipes (never, the default), or
// a pseudo-terminal of its own when our standard input and output are both terminals (when
// one), or in any case (always).
constexpr uint16_t TERMINAL_NEVER = 0;
constexpr uint16_t TERMINAL_WHEN_ONE = 1;
constexpr uint16_t TERMINAL_ALWAYS = 2;
extern uint16_t TerminalMode;
// Whether this run gives the child a pseudo-terminal (decided from TerminalMode at the start),
// and our own handle of its master while it runs (NO_HANDLE without): the relays hold theirs.
extern bool OnTerminal;
extern uint16_t TerminalMaster;

// Starts the support modules in the program's order.
void DriverStartModules();

// ---- the termination queue and the child session ----

// A first-in-first-out queue under the name.
void CreateTermQueue(LText name, uint16_t& handle, uint16_t& rc);
void CloseTermQueue(uint16_t handle, uint16_t& rc);
// Waits for the first element; gives its event code, address and length.
void ReadTermQueue(uint16_t handle, uint16_t& eventCode, FarPtr& elementAddress,
                   uint16_t& elementLength, uint16_t& rc);
// Puts the two pipes in place of handles 0, 1 and 2, saving the monitor's own; stops at
// the first failing step with its rc. With a standard input that is a file (its position
// can be moved) it keeps InputPipeRead.
void RedirectStdHandles(uint16_t& rc);
// The same with a new pseudo-terminal in place of the pipes (the terminal mode): the child's
// handles 0 to 2 are its program side, and InputPipeWrite, OutputPipeRead and TerminalMaster
// handles of its master; it echoes what comes only when our standard input is a terminal, and
// it keeps the child's bytes unchanged unless our standard output is one.
void RedirectToTerminal(uint16_t& rc);
// Puts the saved handles back and closes the copies.
void RestoreStdHandles(uint16_t& rc);
// Starts the program as a related child session that inherits handles 0 to 2. With a
// programWord (not 0) its arguments are the words of our own argv after that word, and an
// empty name means that word itself; otherwise they are the words of the parms text.
void StartChildSession(LText name, LText parms, uint16_t programWord, uint16_t sessionType,
                       uint16_t& sessionId, uint16_t& processId, uint16_t& rc);
// The child's result code from the termination queue. Program error 2 for an element with
// a non-zero event code, 1 for one shorter than a TERMQELEMENT.
void WaitChildEnd(uint16_t& result, uint16_t& rc);
// Starts the input relay (handle 0 to the child's input pipe) and the output relay (the
// child's output pipe to a new, not inherited duplicate of handle 1).
void StartRelays(uint16_t& rc);
// The run phase; returns only on success. At the child's end, what the input relay took from
// a standard input that is a file and the child did not read is put back (the file's
// position moved back by as much), before the rest of the child's output is awaited.
void RunChild();
// The module's error reporter: "Program error N in module DRELMOSK", exit code 126.
[[noreturn]] void DriverError(int16_t errNo);

// ---- the driver ----

// The system's own help text (the words ?, /? and /HELP).
void ShowHelp();
// The usage text of --help and -h: the forms, the options, the limits, the exit codes.
void ShowUsage();
// Fills ProgramName, ProgramWord, ProgramParms, SessionType and DebugMode, or ends the
// program. The monitor's own words (the help words, the version words, DEBUG, and "--", after
// which the next word is the program whatever it is named) count only as the whole first
// argument. The normal form takes the program and its arguments from our argv, of any
// length; the debug form refuses an argument text of more than 127 bytes, and it and the
// prompt a program name of more than 64 (exit code 127), before anything is started.
void ParseCommandLine();
void Initialise();
[[noreturn]] void Terminate();
// The main body: start-up, Initialise, RunChild, Terminate.
[[noreturn]] void DriverMain();
