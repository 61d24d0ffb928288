// The operating-system services that the library is written against, provided on Linux.
//
// Every call returns a 16-bit code: 0 for success, otherwise the system's error number
// (errno values are translated in one table, PlatErrorFromErrno). EINTR never reaches a
// caller. Handles are file descriptors; selectors name blocks of the segment table, and a
// far address (selector, offset) is resolved to a pointer by PlatResolve.
//
// Nothing above platform/ includes a system header: this file is the whole system interface.
//
// Load-time setup: when a program that uses the layer is loaded, before any module starts,
// the layer captures argv (for the environment segment and for our own words: PlatArgWord,
// PlatOwnArgs), opens /dev/null on each of the handles 0, 1 and 2 that is closed (so that no
// pipe or file of ours takes a standard handle's number by accident), the other way round:
// read-only on handle 1 or 2, write-only on handle 0, so that the handle still acts as closed
// (a write to it, or to a duplicate of it, fails with 6, and so does a read of handle 0),
// and ignores SIGPIPE (a write to a broken pipe answers 109 instead of ending the process;
// kestravo.h, the headers' front page, says what a client does about it).
#pragma once

#include <cstddef>
#include <cstdint>

// ---- basic types ----------------------------------------------------------------------

struct FarPtr {
  uint16_t sel;
  uint16_t off;
};

// Pointer for a far address; nullptr when the selector is unknown or the offset lies
// outside its segment.
void* PlatResolve(FarPtr p);
// The same, with the bytes that remain from the address to the end of its segment, or of
// its huge block for a segment of one (its segments follow each other in memory).
void* PlatResolve(FarPtr p, uint32_t* remaining);
// Pointer when all count bytes from the far address lie inside its segment (or huge
// block); nullptr otherwise. Every call that moves a count of bytes at a far address
// resolves it this way and answers ERROR_INVALID_PARAMETER when it gets nullptr.
void* PlatResolveRange(FarPtr p, uint32_t count);

// ---- error numbers used by the layer --------------------------------------------------

constexpr uint16_t ERROR_INVALID_FUNCTION = 1;
constexpr uint16_t ERROR_FILE_NOT_FOUND = 2;
constexpr uint16_t ERROR_PATH_NOT_FOUND = 3;
constexpr uint16_t ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr uint16_t ERROR_ACCESS_DENIED = 5;
constexpr uint16_t ERROR_INVALID_HANDLE = 6;
constexpr uint16_t ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr uint16_t ERROR_WRITE_PROTECT = 19;
constexpr uint16_t ERROR_BAD_UNIT = 20;
constexpr uint16_t ERROR_GEN_FAILURE = 31;
constexpr uint16_t ERROR_SHARING_VIOLATION = 32;
constexpr uint16_t ERROR_FILE_EXISTS = 80;
constexpr uint16_t ERROR_INVALID_PARAMETER = 87;
constexpr uint16_t ERROR_BROKEN_PIPE = 109;
constexpr uint16_t ERROR_OPEN_FAILED = 110;
constexpr uint16_t ERROR_BUFFER_OVERFLOW = 111;
constexpr uint16_t ERROR_DISK_FULL = 112;
constexpr uint16_t ERROR_SEM_TIMEOUT = 121;
constexpr uint16_t ERROR_INVALID_NAME = 123;
constexpr uint16_t ERROR_NEGATIVE_SEEK = 131;
constexpr uint16_t ERROR_SEEK_ON_DEVICE = 132;
constexpr uint16_t ERROR_BAD_EXE_FORMAT = 193;
constexpr uint16_t ERROR_ENVVAR_NOT_FOUND = 203;
constexpr uint16_t ERROR_FILENAME_EXCED_RANGE = 206;
constexpr uint16_t ERROR_NO_DATA = 232;
constexpr uint16_t ERROR_QUE_DUPLICATE = 332;
constexpr uint16_t ERROR_QUE_NO_MEMORY = 334;
constexpr uint16_t ERROR_QUE_INVALID_HANDLE = 337;
constexpr uint16_t ERROR_QUE_EMPTY = 342;
constexpr uint16_t ERROR_QUE_NAME_NOT_EXIST = 343;
constexpr uint16_t ERROR_SMG_START_IN_BACKGROUND = 457;

// errno value -> system error number (the layer's single translation table). A process or
// thread limit (EAGAIN) is 8; a symbolic-link loop (ELOOP) is 3.
uint16_t PlatErrorFromErrno(int err);
// The same for the start of a program, with the start's own readings written out beside the
// table: a name with a non-directory on its path is 2 (no such program), a file that is being
// written is 5, an image the loader refuses is 193, an argument list too long is 8.
uint16_t PlatExecErrorFromErrno(int err);

// ---- handles, files and pipes ---------------------------------------------------------

// A read of our controlling terminal from its background waits, without spinning, until we
// are in its foreground again, instead of stopping the whole process.
uint16_t DosRead(uint16_t hf, void* buf, uint16_t cb, uint16_t* bytesRead);
// Every byte is written, or a real error comes: a signal never makes the write short. A
// terminal that has hung up (or whose other side has closed), or a socket whose reader has
// closed, answers ERROR_BROKEN_PIPE, as a pipe whose reader has gone.
uint16_t DosWrite(uint16_t hf, const void* buf, uint16_t cb, uint16_t* bytesWritten);
uint16_t DosClose(uint16_t hf);
// A handle is 16 bits wide: HANDLE_MAX is the highest number one can have, and HANDLE_ANY, as
// the new handle of DosDupHandle, asks for the lowest free one. A call that would give a
// descriptor above HANDLE_MAX answers ERROR_TOO_MANY_OPEN_FILES.
constexpr uint16_t HANDLE_ANY = 0xFFFF;
constexpr uint16_t HANDLE_MAX = 0xFFFE;
// The bit of the handle state word and of DosOpen's open mode that keeps a handle from the
// programs started later (close-on-exec).
constexpr uint16_t HANDLE_NO_INHERIT = 0x0080;

// newHandle HANDLE_ANY in: lowest free handle (dup); any other number: that number (dup2).
uint16_t DosDupHandle(uint16_t hf, uint16_t* newHandle);
uint16_t DosMakePipe(uint16_t* readHandle, uint16_t* writeHandle, uint16_t size);
// State word: bits 0-2 access mode (0 read, 1 write, 2 read-write), HANDLE_NO_INHERIT.
uint16_t DosQFHandState(uint16_t hf, uint16_t* state);
uint16_t DosSetFHandState(uint16_t hf, uint16_t state);
// Open action: low nibble 1 open if exists / 2 replace if exists; high nibble 1 create.
// Open mode: bits 0-2 access, bits 4-6 sharing (0x10 deny all, 0x20 deny write,
// 0x30 deny read, 0x40 deny none), HANDLE_NO_INHERIT. A directory answers
// ERROR_ACCESS_DENIED.
uint16_t DosOpen(const char* name, uint16_t* hf, uint16_t* action, uint32_t size,
                 uint16_t attribute, uint16_t openFlag, uint16_t openMode, uint32_t reserved);
uint16_t DosBufReset(uint16_t hf);
// method 0 from the start, 1 from the current position, 2 from the end. A new position
// beyond 32 bits answers ERROR_INVALID_PARAMETER and leaves the position as it was.
uint16_t DosChgFilePtr(uint16_t hf, int32_t distance, uint16_t method, uint32_t* newPos);
// DosChgFilePtr with positions and distances of 64 bits, for files beyond 4 GiB: the same
// methods; a new position before the start answers ERROR_NEGATIVE_SEEK and one on a pipe,
// socket or terminal ERROR_SEEK_ON_DEVICE, the position left as it was.
uint16_t PlatChgFilePtr64(uint16_t hf, int64_t distance, uint16_t method, uint64_t* newPos);
uint16_t DosNewSize(uint16_t hf, uint32_t size);
// type word: low byte 0 file, 1 character device, 2 pipe; 0x8000 remote. attr: device bits.
uint16_t DosQHandType(uint16_t hf, uint16_t* type, uint16_t* devAttr);
// The file information of level FILEINFO_LEVEL: the creation, last access and last write
// date and time (packed FAT words), the size, the allocation and the attributes (bit 0: read
// only). DosQFileInfo fills the whole record (FILEINFO_LEN bytes); DosSetFileInfo takes its
// three date and time pairs (FILEINFO_TIMES_LEN bytes), and leaves a time of a zero pair as it
// was.
constexpr uint16_t FILEINFO_LEVEL = 1;
#pragma pack(push, 2)
struct FILEINFO {
  uint16_t createDate, createTime;
  uint16_t accessDate, accessTime;
  uint16_t writeDate, writeTime;
  uint32_t size;
  uint32_t allocation;
  uint16_t attributes;
};
#pragma pack(pop)
constexpr uint16_t FILEINFO_LEN = 22;
constexpr uint16_t FILEINFO_TIMES_LEN = 12;
static_assert(sizeof(FILEINFO) == FILEINFO_LEN, "the file information has its published size");
static_assert(offsetof(FILEINFO, size) == FILEINFO_TIMES_LEN, "the date and time pairs lead it");
uint16_t DosQFileInfo(uint16_t hf, uint16_t level, void* buf, uint16_t cb);
uint16_t DosSetFileInfo(uint16_t hf, uint16_t level, const void* buf, uint16_t cb);
uint16_t DosDevIOCtl(void* data, void* parms, uint16_t function, uint16_t category,
                     uint16_t hf);
// Bytes waiting in a pipe (or any readable handle) without taking them.
uint16_t DosPeekPipe(uint16_t hf, uint16_t* bytesAvail);
// Waits until the handle hf has something to read (or its end, or an error), at most us
// microseconds, on a fine timer; ready tells which came first. 0 or the system's code.
uint16_t PlatAwaitReadable(uint16_t hf, uint32_t us, bool* ready);
// The most bytes the pipe hf can hold (its buffer's size).
uint16_t PlatPipeCapacity(uint16_t hf, uint32_t* bytes);
// The bytes waiting in the pipe (or any readable handle) hf now, without taking them; unlike
// DosPeekPipe, not limited to 16 bits.
uint16_t PlatPipeContent(uint16_t hf, uint32_t* bytes);
// Whether PlatSplice can move bytes from one handle to the other: a pipe to a pipe or a file
// (or a device that is not a terminal), or a file to a pipe. Terminals and sockets: false.
uint16_t PlatSpliceable(uint16_t from, uint16_t to, bool* able);
// Moves up to cb bytes from one handle to the other in one system call, the bytes never
// passing through our memory; moved 0 at end of data. Waits for a full target, and with wait
// 0 for an empty source, as DosRead and DosWrite wait; with wait 1 an empty source answers
// ERROR_NO_DATA. ERROR_INVALID_FUNCTION, nothing moved, when the system will not splice the
// two (the caller reads and writes instead). From a pipe, the bytes not moved stay in order.
uint16_t PlatSplice(uint16_t from, uint16_t to, uint16_t cb, uint16_t wait, uint16_t* moved);
// Waits until a read of hf would not wait: data or end of data is there.
uint16_t PlatAwaitData(uint16_t hf);
// Reads hf (a pipe, say) until its end of data, dropping what it reads: bytes, how many. Waits
// for data as DosRead does, but is no terminal read: the calling thread's signals stay as
// they were. *bytes is written only on success.
uint16_t PlatReadToEnd(uint16_t hf, uint64_t* bytes);
// The slots of the pipe hf (see PlatSetPipeSlots).
uint16_t PlatPipeSlots(uint16_t hf, uint32_t* slots);
// Gives the pipe hf at least that many slots (the system keeps each write that did not fit
// in the last one's page, and each spliced piece, in a slot of its own, a page of room each),
// as far as the user's pipe memory allows: a pipe takes at most 1/256 of the system's soft
// limit of a user's pipe pages (and never fewer slots than a new pipe has). A pipe with more
// keeps them. Only a pipe that DosMakePipe made is changed: any other (one that the caller
// gave us) answers 5 and stays as it was given; 5 also when the system allows a user no more.
uint16_t PlatSetPipeSlots(uint16_t hf, uint16_t slots);

// Entry 150: asynchronous transfer. Reads up to cb bytes from hf into buf on a thread of
// the layer; stores the error and the count, then clears the semaphore variable.
uint16_t DosCall150(uint16_t hf, volatile uint32_t* sem, uint16_t* errorCode, void* buf,
                    uint16_t cb, uint16_t* transferred);

// ---- process, threads, time -----------------------------------------------------------

// The actions of DosExit.
constexpr uint16_t EXIT_THREAD = 0;
constexpr uint16_t EXIT_PROCESS = 1;
// EXIT_THREAD: end this thread (it returns from its routine at once: no destructors of the
// routine's objects run); EXIT_PROCESS: end the process now with the low 8 bits of code,
// running no destructors and no exit handlers.
[[noreturn]] void DosExit(uint16_t action, uint16_t code);
uint16_t DosSleep(uint32_t ms);
// Runs fn(word at stack[0], word at stack[2]) on a new thread. stack points at the two
// argument words that the caller placed in its stack block.
uint16_t DosCreateThread(void (*fn)(uint16_t, uint16_t), uint16_t* tid, void* stack);
// As DosCreateThread, for a thread that works on a few handles only (a relay): it gets a
// descriptor table of its own that keeps the standard handles 0 to 2, the terminal (when
// there is one) and the given handles above 2, at most 7 of them; every other descriptor is
// closed in that table. The call returns once the table exists; ownTable is false when the
// system could not give the thread a table of its own (it then shares ours).
uint16_t PlatCreateThreadWithHandles(void (*fn)(uint16_t, uint16_t), uint16_t* tid, void* stack,
                                     const uint16_t* handles, int count, bool* ownTable);
// Whether one of our threads is asleep in the system (a read of an empty pipe, say) rather
// than running or ready to run.
uint16_t PlatThreadWaiting(uint16_t tid, bool* waiting);
// How many processors the calling thread may run on (its affinity mask).
uint16_t PlatCpuCount(uint16_t* count);
// A monotonic clock in microseconds (from an arbitrary start), for timing short waits.
uint64_t PlatMicroseconds();
// The calling thread runs as a batch thread (SCHED_BATCH): woken, it does not preempt the
// thread that runs. 0 or the error.
uint16_t PlatBatchThread();

// RAM semaphores: a 32-bit variable, non-zero while set. DosSemWait waits until it is
// clear, at most timeoutMs (-1: no limit); ERROR_SEM_TIMEOUT when it is still set.
uint16_t DosSemSet(volatile uint32_t* sem);
uint16_t DosSemClear(volatile uint32_t* sem);
uint16_t DosSemWait(volatile uint32_t* sem, int32_t timeoutMs);
// Waits until one of count RAM semaphores is clear, at most timeoutMs (-1: no limit);
// index tells the first clear one. ERROR_SEM_TIMEOUT when all are still set.
uint16_t PlatSemWaitAny(volatile uint32_t* const* sems, uint16_t count, int32_t timeoutMs,
                        uint16_t* index);

// A RAM semaphore that stays set until a signal reaches us after a related session has
// ended (the signal went on to what is left of its process group): a wait for the end of
// the child's output can wait on it too and end at once.
volatile uint32_t* PlatSignalAfterEnd();

struct DATETIME {
  uint8_t hours, minutes, seconds, hundredths;
  uint8_t day, month;
  uint16_t year;
  int16_t timezone;
  uint8_t weekday;
};
uint16_t DosGetDateTime(DATETIME* dt);

// The information segments: the offsets of their fields. Global: the millisecond counter (32
// bits, aligned for a reader that loads it whole while it changes), the system's major and
// minor version and the huge shift (a byte each). Local: the current process id (16 bits).
constexpr uint16_t GINFO_MILLISECONDS = 4;
constexpr uint16_t GINFO_MAJOR_VERSION = 21;
constexpr uint16_t GINFO_MINOR_VERSION = 22;
constexpr uint16_t GINFO_HUGE_SHIFT = 26;
constexpr uint16_t LINFO_PROCESS_ID = 0;
static_assert(GINFO_MILLISECONDS % sizeof(uint32_t) == 0, "the counter is loaded whole");
uint16_t DosGetInfoSeg(uint16_t* globalSel, uint16_t* localSel);
// Environment segment (64 KiB): NAME=value strings, an empty string, the program's full path;
// at the command-line offset the program name and the argument text. A string that does not
// fit is left out of it (DosScanEnv still finds it); so is an empty one.
uint16_t DosGetEnv(uint16_t* envSel, uint16_t* cmdOffset);
// Far address of the value of a variable (name compared exactly). A variable that did not fit
// the environment segment (64 KiB) is found all the same: its value then lies in a segment of
// its own (at most its first 65535 characters). Only a variable that is not set, or a full
// segment table, answers ERROR_ENVVAR_NOT_FOUND.
uint16_t DosScanEnv(const char* name, FarPtr* value);

// Distance of a code address from the start of the program's code.
uint32_t PlatCodeOffset(const void* address);

// ---- memory ---------------------------------------------------------------------------

// The largest segment, and the distance in bytes between the segments of a huge block.
constexpr uint32_t SEGMENT_SIZE = 65536;

uint16_t DosAllocSeg(uint16_t size, uint16_t* sel, uint16_t flags);  // size 0: SEGMENT_SIZE
uint16_t DosReallocSeg(uint16_t size, uint16_t sel);
uint16_t DosFreeSeg(uint16_t sel);
uint16_t DosAllocHuge(uint16_t segments, uint16_t partial, uint16_t* sel, uint16_t maxSegs,
                      uint16_t flags);
uint16_t DosReallocHuge(uint16_t segments, uint16_t partial, uint16_t sel);
uint16_t DosMemAvail(uint32_t* bytes);
// A selector for memory the caller already owns (a buffer on its stack, say), so that it
// can be passed by far address. DosFreeSeg drops the alias and leaves the memory alone.
uint16_t PlatAliasSeg(const void* p, uint32_t size, uint16_t* sel);
constexpr uint16_t PLAT_HUGE_SHIFT = 3;

// ---- programs and sessions ------------------------------------------------------------

constexpr uint16_t TC_EXIT = 0;    // termination codes: a normal end,
constexpr uint16_t TC_TRAP = 2;    // ended by a fault (SIGSEGV, SIGBUS, SIGILL, SIGFPE),
constexpr uint16_t TC_KILLED = 3;  // ended by any other signal
// The result code of a program that signal N ended: RESULT_SIGNALLED + N, as a shell gives it.
constexpr uint16_t RESULT_SIGNALLED = 128;
struct RESULTCODES {
  uint16_t codeTerminate;  // TC_EXIT, TC_TRAP or TC_KILLED
  uint16_t codeResult;     // exit status, or RESULT_SIGNALLED + N after signal N
};
// args: program text, NUL, argument text, NUL, NUL. execFlags 0: wait for the end.
// The program is looked up as execvp does it (a name with "/" is a path, any other is searched
// in PATH; a name that ends in ".EXE" is also tried without it, in each directory before the
// next). A file that the system will not run by itself but that holds text (a script without
// an interpreter line) is run by /bin/sh, as the exec family does; ERROR_BAD_EXE_FORMAT
// remains for what cannot run even so (a program for another machine, say). DosStartSession
// looks up and runs its program in the same way.
uint16_t DosExecPgm(char* objName, int16_t cbObjName, uint16_t execFlags, const char* args,
                    FarPtr env, RESULTCODES* result, const char* pgmName);

#pragma pack(push, 1)
struct STARTDATA {
  uint16_t Length;
  uint16_t Related;
  uint16_t FgBg;
  uint16_t TraceOpt;
  FarPtr PgmTitle;  // far addresses; selector 0 is a null pointer
  FarPtr PgmName;
  FarPtr PgmInputs;
  FarPtr TermQ;
  FarPtr Environment;
  uint16_t InheritOpt;
  uint16_t SessionType;
  FarPtr IconFile;
  uint32_t PgmHandle;
  uint16_t PgmControl;
  uint16_t InitXPos, InitYPos, InitXSize, InitYSize;
};
#pragma pack(pop)
// The published lengths of the start record: through TermQ, through InheritOpt, all of it.
// A field is read only from a record whose Length holds it (SessionType needs 32).
constexpr uint16_t STARTDATA_LEN_BASIC = 24;
constexpr uint16_t STARTDATA_LEN_INHERIT = 30;
constexpr uint16_t STARTDATA_LEN_FULL = 50;
static_assert(offsetof(STARTDATA, Environment) == STARTDATA_LEN_BASIC, "the basic record ends at TermQ");
static_assert(offsetof(STARTDATA, SessionType) == STARTDATA_LEN_INHERIT, "InheritOpt ends the mid record");
static_assert(sizeof(STARTDATA) == STARTDATA_LEN_FULL, "the start record has its published size");
// Words of our own argv in the record: PgmName or PgmInputs with selector 0 and the number of
// a word of our argv as offset (PlatOwnArgs), instead of the address of a text. PgmName so
// is that word as given, whatever its length; PgmInputs so makes the program's arguments our
// own argv from that word on, each exactly as we were given it and of any length the system
// allows (they are not joined into a text and split again). A word number beyond our last
// word answers ERROR_INVALID_PARAMETER; one just past it gives no arguments. Offset 0 is the
// null pointer as ever: no name, no arguments.
constexpr FarPtr PlatOwnArgs(uint16_t word) { return FarPtr{0, word}; }
// The number of the word of our own argv that a field of the start record names (PlatOwnArgs),
// or 0 when it names a text (or nothing): the one reading of that form.
constexpr uint16_t PlatOwnArgsWord(FarPtr field) { return field.sel == 0 ? field.off : 0; }
// SessionType: the kinds of session, all started as the same kind of process here.
constexpr uint16_t SESSION_TYPE_FULL_SCREEN = 1;
constexpr uint16_t SESSION_TYPE_WINDOW = 2;
constexpr uint16_t SESSION_TYPE_PM = 3;

// With a related session, the signals that reach us and that a program can catch (HUP, INT,
// QUIT, TERM, USR1, USR2, ALRM, WINCH) go on to its process group, followed by SIGCONT
// (WINCH excepted), also after its leader's end and also when they came during the start;
// one that was ignored when we were loaded stays ignored. A group is signalled by a descriptor
// of its leader, or (kernels before 6.9) by its id while its leader is kept unreaped: never
// a group that another process formed under the same id. One of HUP, INT, QUIT and TERM that
// comes after the leader's end clears PlatSignalAfterEnd and makes DosExit end us by it
// (as PID 1, with the status 128 + N). SIGTSTP, SIGTTIN and SIGTTOU stop the group and then
// us (as PID 1, which the system does not stop, our reads wait instead); SIGCONT continues
// it. After a child ended by SIGINT or SIGQUIT, DosExit with its result code ends us by that
// signal, without a core file.
// A related session (Related 1) ends with us: when our process ends in any other way than
// after PlatEndIsNormal (an error exit, a fatal error), its whole process group is killed,
// and every other descendant of ours; after SIGKILL (or a crash) the keeper kills the group.
// At most 64 related sessions run at once (ERROR_NOT_ENOUGH_MEMORY beyond; the slot of one
// that has ended is given up for a new one). Its end is reported to the queue TermQ (one
// TERMQELEMENT); when that report fails, a read of the queue answers the error instead of
// waiting for ever.
uint16_t DosStartSession(const STARTDATA* sd, uint16_t* sessionId, uint16_t* processId);
// The whole process id of the session that DosStartSession started last (its processId holds
// only the low 16 bits, and process ids go beyond 65535); ERROR_INVALID_PARAMETER when
// sessionId is not that session's.
uint16_t PlatSessionProcessId(uint16_t sessionId, uint32_t* pid);
// The choice of our end, made where it is made: from here on our end is a normal one, and what
// the related sessions left running goes on (any other end ends them, and every descendant).
void PlatEndIsNormal();
// The same, under the name it had first.
void PlatLeaveSessions();
// Our process becomes the reaper of what the related sessions' programs orphan (double forks,
// daemons that call setsid): a child subreaper; as PID 1 of a PID namespace it is their reaper
// already. A handler of SIGCHLD reaps each such orphan as soon as it ends, so that none is
// left a zombie, and never one of the programs the layer started (their results go to their
// own waiters). SIGCHLD is blocked in the calling thread, and so in every thread made after
// it: the handler runs in the layer's own threads that wait for children (the watcher of a
// related session and DosExecPgm's wait). An orphan that ends while no such thread waits is
// reaped by the next one, or by our end. Call it before the program makes threads of its own. A program that starts children of its
// own by other means and waits for them must not call it. At an end of ours other than the normal one,
// every descendant of ours is killed too, also those that left the sessions' process groups.
uint16_t PlatAdoptOrphans();

// ---- terminals for child sessions -----------------------------------------------------

// Whether hf is a terminal (of any kind); ERROR_INVALID_HANDLE when it is not open.
uint16_t PlatIsTerminal(uint16_t hf, bool* terminal);
// The settings of a new pseudo-terminal: what is written to its master is not echoed back
// (input that comes from a pipe or a file); the program's output passes unchanged, with no CR
// put before each LF (output that goes to a pipe or a file).
constexpr uint16_t PLAT_TERM_NO_ECHO = 1;
constexpr uint16_t PLAT_TERM_BYTES_AS_IS = 2;
// A new pseudo-terminal, a program's screen of its own: master is our side, terminal the
// program's, to be put on a child session's handles 0 to 2; a session started with it on
// handle 0 gets it as its controlling terminal. Both are close-on-exec as made. Its window
// size is that of the terminal sizeFrom (HANDLE_ANY: none is set). A read of the master after
// the program's side is closed everywhere answers end of data (0 bytes), once what was written
// before has been read; a write to it then answers ERROR_BROKEN_PIPE.
uint16_t PlatMakeTerminal(uint16_t* master, uint16_t* terminal, uint16_t settings, uint16_t sizeFrom);
// While a program runs on a pseudo-terminal of ours (master), our terminal ours is raw: keys
// reach the program as bytes, no output processing of ours. The program's window size follows
// ours (at once and at every SIGWINCH, which is not passed on: the system tells the program's
// foreground group). A stop of the program's session leader by a key of its terminal stops us
// too, as it would have stopped the program on ours; while we are stopped our terminal has its
// settings back, and the continue makes it raw again and has the program draw its screen again.
// Our terminal is put back at every end of ours, and after SIGKILL by the keeper. Raw only
// while we are in its foreground (else from the next continue on). 0 or the error.
uint16_t PlatFollowTerminal(uint16_t ours, uint16_t master);
// Our terminal gets its settings back now, for good (after PlatFollowTerminal; else nothing).
void PlatLeaveTerminal();
// The end of the program's input: when hf is the master of a pseudo-terminal, the program's
// terminal gets its end-of-file character (a second one first when midLine: it ends the line
// in the making), so that a program that reads it sees the end. Nothing for any other handle,
// whose close is its end. 0 or the error of the write (ERROR_BROKEN_PIPE: the program's side is
// closed).
uint16_t PlatTerminalEndOfInput(uint16_t hf, bool midLine);
// Nobody takes what the program writes to its terminal any more: when hf is the master of a
// pseudo-terminal, the terminal hangs up for the program, whose sessions get SIGHUP and then
// SIGCONT, and what they still write is read from hf and dropped until the terminal's end of
// data (its program's side closed everywhere), so that no write of theirs waits for ever.
// True then; false, with nothing done, for any other handle.
bool PlatHangUpTerminal(uint16_t hf);

// ---- queues ---------------------------------------------------------------------------

// The element that the session manager writes into a related session's termination queue at
// its end, with event code 0, in a segment of its own that the reader frees (DosFreeSeg).
struct TERMQELEMENT {
  uint16_t sessionId;
  uint16_t resultCode;  // as RESULTCODES' codeResult
};
static_assert(sizeof(TERMQELEMENT) == 4, "the end report has its published size");
static_assert(offsetof(TERMQELEMENT, resultCode) == 2, "the result code follows the session id");

struct REQUESTDATA {
  uint16_t pid;
  uint16_t code;
};
uint16_t DosCreateQueue(uint16_t* hq, uint16_t order, const char* name);
uint16_t DosOpenQueue(uint16_t* ownerPid, uint16_t* hq, const char* name);
uint16_t DosCloseQueue(uint16_t hq);
uint16_t DosWriteQueue(uint16_t hq, uint16_t request, uint16_t cb, FarPtr data,
                       uint8_t priority);
uint16_t DosReadQueue(uint16_t hq, REQUESTDATA* request, uint16_t* cb, FarPtr* data,
                      uint16_t element, uint8_t wait, uint8_t* priority, void* sem);

// ---- keyboard and screen --------------------------------------------------------------

struct STRINGINBUF {
  uint16_t cb;     // buffer length
  uint16_t cchIn;  // characters read
};
struct KBDKEYINFO {
  uint8_t chChar;
  uint8_t chScan;
  uint8_t fbStatus;  // KBD_FINAL_CHAR: chChar holds a key's character
  uint8_t bNlsShift;
  uint16_t fsState;
  uint32_t time;
};
constexpr uint8_t KBD_FINAL_CHAR = 0x40;
// The wait of KbdCharIn: for a key, or none (a key that is not there answers at once).
constexpr uint16_t KBD_WAIT = 0;
constexpr uint16_t KBD_NO_WAIT = 1;
uint16_t KbdStringIn(char* buf, STRINGINBUF* length, uint16_t wait, uint16_t hkbd);
uint16_t KbdCharIn(KBDKEYINFO* key, uint16_t wait, uint16_t hkbd);
uint16_t VioWrtTTY(const char* text, uint16_t cb, uint16_t hvio);

#ifdef KESTRAVO_FUZZ_HOOKS
// Fuzz builds only. When set, KbdStringIn takes its line from PlatFuzzKeyboardLine (the
// characters without the Enter, at most cap of them, their number in *count; its return is
// KbdStringIn's) instead of the terminal; DosExit with action 1 first calls PlatFuzzProcessExit
// with the exit code, which may leave by longjmp instead of letting the process end.
extern uint16_t (*PlatFuzzKeyboardLine)(char* buf, uint16_t cap, uint16_t* count);
extern void (*PlatFuzzProcessExit)(uint16_t code);
// When set, these are our own argv (PlatArgWord, words of our argv in a start record)
// instead of the program's: PlatFuzzArgc words at PlatFuzzArgv.
extern int PlatFuzzArgc;
extern const char* const* PlatFuzzArgv;
#endif

// ---- command line ---------------------------------------------------------------------

// The argument text of argv[1..argc-1]: the words joined by single blanks, each exactly as
// given (no quotes are added, so a word that holds a blank reads as typed), cut to cap - 1
// bytes and zero-terminated; returns its length.
size_t PlatJoinArgs(int argc, const char* const* argv, char* out, size_t cap);
// Splits a parameter text into words: blanks separate them; a double quote opens a quoted
// run, closed by the next double quote that is not doubled, inside which a doubled double
// quote stands for one and blanks are kept; quoted and unquoted pieces that touch form one
// word; an unclosed quote runs to the end; "" alone is an empty word. Each word is written
// zero-terminated into out (at most cap bytes in all); word starts go to words (at most
// maxWords). Returns the number of words, or -1 when they do not fit.
int PlatSplitArgs(const char* text, char* out, size_t cap, char** words, int maxWords);
// Word n of our own argv, as the program was loaded with it (0 is the program's own name):
// at most cap - 1 of its bytes, zero-terminated, into buf (cap 0: none), and the length of
// the whole word. ERROR_INVALID_PARAMETER when argv has no word n.
uint16_t PlatArgWord(uint16_t n, char* buf, uint32_t cap, uint32_t* length);
