// The program's exit codes, each in one place: the ends of the library's own (a program error,
// the error exit, a failed console write, a relay's unexpected error) and the code of a child
// that a signal ended. Every module that ends the program with one of them reads it here; the
// usage text and the manual page, which list them, are tested against these.
#pragma once

#include <cstdint>

#include "platform/os2.h"

// A broken internal check (ProgramError).
constexpr uint16_t EXIT_PROGRAM_ERROR = 126;
// The error exit (ErrorExit and its forms), and a console write that failed otherwise than by
// a broken pipe.
constexpr uint16_t EXIT_ERROR = 127;
// The reader of our output has gone: the status of a program ended by SIGPIPE (13), as a shell
// pipeline gives it.
constexpr uint16_t EXIT_READER_GONE = RESULT_SIGNALLED + 13;
// Relaying the streams failed (the relays' fatal line), and a console write that took fewer
// bytes than it was handed.
constexpr uint16_t EXIT_RELAY_FAILED = 255;
// A child ended by signal N has the result code EXIT_SIGNALLED + N.
constexpr uint16_t EXIT_SIGNALLED = RESULT_SIGNALLED;
