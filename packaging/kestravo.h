// The KESTRAVO support library: the front page of its headers, and all of them at once.
//
// The library is the one the kestravo console monitor is built on: bounded strings with a
// national case table (strutils.h), a command-line syntax processor (clsproc.h), error texts
// and the error exit (emsgmgr.h, sysemsg.h, errexit.h), hex conversion and a hex dump
// (hexutils.h), and wrappers of the system's file, memory, environment, handle and pipe
// services (sysfio.h, sysmem.h, sysenv.h, specfio.h, sysctl.h, sysfned.h, sysint.h), written
// against the system-services interface of os2.h. Each header is a module's interface and
// its documentation; each stands on its own. Link with pkg-config (kestravo) or CMake
// (find_package(kestravo), target kestravo::core); the headers need C++20.
//
// Start-up: a client calls the start-up routine of each module it uses before anything
// else of it (ClsProcStart(1), ErrExitStart(1), ...); a module starts the ones it needs.
//
// The load-time setup: every program linked against the library runs it when it is loaded,
// before main, whichever calls the program makes (the link takes it in by name):
//   - argv is captured, for the argument text and for the words a program started in a
//     session of its own may be given (os2.h, PlatArgWord and PlatOwnArgs);
//   - a standard handle 0, 1 or 2 that is closed gets /dev/null, so that no file or pipe
//     the program opens takes its number by accident; it is opened the other way round
//     (read-only on 1 and 2, write-only on 0), so that it still acts as the closed handle: a
//     console write to a standard output that was closed fails and ends the program with
//     "ERROR: Write to standard output failed, RC = 6" (exit code 127), and a read of a
//     standard input that was closed fails with 6, as programs started from it find too;
//   - SIGPIPE is ignored: a write to a pipe or socket whose reader has gone does not end the
//     program by the signal but fails, with ERROR_BROKEN_PIPE (109; as a library return
//     code, 20109). A client checks the return codes of its writes (FioWrite, FioWriteLong,
//     DosWrite) and stops writing when the reader has gone; the console output does so
//     itself (a failed console write ends the program at once: sysctl.h). A program that
//     wants the signal's own end instead (status 141 in a shell pipeline, as `yes | head`
//     ends) puts SIGPIPE back to its default at the start of main, with
//     signal(SIGPIPE, SIG_DFL) from <csignal>. Programs started through the library
//     (RunProgram, DosExecPgm, DosStartSession) get the default disposition of every signal
//     back in any case.
#pragma once

#include "strutils/blanks.h"
#include "clsproc/clsproc.h"
#include "hexutils/hexutils.h"
#include "platform/os2.h"
#include "strutils/asmutasm.h"
#include "strutils/asmutils.h"
#include "strutils/strutils.h"
#include "syslib/emsgmgr.h"
#include "syslib/errexit.h"
#include "syslib/specfio.h"
#include "syslib/sysctl.h"
#include "syslib/sysemsg.h"
#include "syslib/sysenv.h"
#include "syslib/sysfio.h"
#include "syslib/sysfned.h"
#include "syslib/sysint.h"
#include "syslib/sysmem.h"
