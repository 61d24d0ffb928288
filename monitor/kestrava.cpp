// kestrava.cpp - the relay threads: pieces spliced or read and written, and the drain.
#include "monitor/kestrava.h"

#include <atomic>
#include <cstring>

#include "platform/os2.h"
#include "syslib/exitcode.h"
#include "syslib/sysint.h"
#include "syslib/sysmem.h"

namespace {

// What the main thread may learn of a relay: whether it runs, whether it holds a piece it
// has read but not yet written, how many pieces and bytes it has copied, and, once the main
// thread has asked for it, how far it has to write for everything that its source then held
// to have gone through. Written before the thread starts (source, in use) or by the relay
// itself, but for the ask.
struct RelayRecord {
  bool used;
  uint16_t source;
  uint16_t tid;  // written by the main thread once the relay exists
  volatile uint32_t running;  // a RAM semaphore: set while the relay runs
  std::atomic<uint32_t> holding;
  std::atomic<uint32_t> pieces;
  std::atomic<uint64_t> taken;    // bytes read, counted before the piece is written
  std::atomic<uint64_t> written;  // bytes written
  std::atomic<uint32_t> asked;    // set by the main thread: measure the bound
  std::atomic<uint64_t> bound;    // taken plus what the source held, measured between pieces
  std::atomic<uint32_t> broken;   // the target broke: nobody takes what the source brings
  std::atomic<uint32_t> stop;     // set by the main thread: no piece after the one in hand
};

// The bound before the relay has measured it.
constexpr uint64_t kNoBound = ~uint64_t{0};

RelayRecord g_relays[4];

// The block a relay is handed its two handles in: taken from the program heap and never
// given back; the handles are its last four bytes.
constexpr uint16_t kRelayBlockSize = 4096;
constexpr uint16_t kArgumentsAt = kRelayBlockSize - 4;

// How often the drain looks at the relay while it runs, and how long a relay whose state
// the system cannot tell must have taken nothing to count as idle.
constexpr int32_t kLookMs = 2;
constexpr int32_t kIdleMs = 100;


// The fatal line, written to video handle 0 exactly as it stands.
constexpr char kFatalLine[] = "unexpecter error in KESTRAVA\n";

RelayRecord* Find(uint16_t source) {
  for (RelayRecord& r : g_relays)
    if (r.used && r.source == source) return &r;
  return nullptr;
}

// The fatal line and the end of the process, once: a relay that fails while the other one is
// on its way to the end waits for that end instead of writing a second line.
[[noreturn]] void Fatal() {
  static std::atomic<bool> failed{false};
  if (failed.exchange(true)) {
    for (;;) DosSleep(1000);
  }
  VioWrtTTY(kFatalLine, sizeof kFatalLine - 1, 0);
  DosExit(EXIT_PROCESS, EXIT_RELAY_FAILED);
}

// The most a piece holds: one read of at most this many bytes, written out at once.
constexpr uint16_t kPieceSize = 256;


// A pipe that a relay splices into keeps each piece in a slot of its own, a page of the
// user's pipe memory each; written to, it packs pieces into its pages. So a relay asks for
// this many slots (a pipe of ours gets them as far as the user's pipe memory allows; one that
// the caller gave us stays as it was given), and splices into a pipe only when it has at
// least kFewestSplicedSlots: with the 16 of a new pipe it would hold 4 KiB of pieces instead
// of 64 KiB, and its reader would wake up for every few pieces.
constexpr uint16_t kSplicedPipeSlots = 256;
constexpr uint32_t kFewestSplicedSlots = 64;

// Whether the relay may splice into target, once it has asked for the room: not into a pipe
// with too few slots.
bool RoomToSplice(uint16_t target) {
  uint32_t slots = 0;
  if (PlatPipeSlots(target, &slots) != 0) return true;  // no pipe: no slots to fill
  PlatSetPipeSlots(target, kSplicedPipeSlots);
  return PlatPipeSlots(target, &slots) == 0 && slots >= kFewestSplicedSlots;
}

// Looks for the next piece a little while before sleeping: in a dialogue the answer often
// follows within microseconds, and finding it awake saves the wake-up of a sleeping thread
// (30 to 60 us here on another processor that has idled). Done only after a short piece (while
// data streams, the next piece is there at once), and only while the process may run on more
// than one processor: on one, the looking takes the time from the very program that is to
// answer. The source is only looked at, never read ahead. When it looks follows the gaps it
// has seen between a short piece and the next, among the last kGaps: from a little before the
// shortest quarter of them ends until a little after the middle one, so that an answer that
// comes back in 20 us is met awake; not at all when the middle gap is longer than kMaxLookUs
// (a program that answers slowly, a person typing): a relay that waits is asleep and costs
// nothing. Until the look begins the relay sleeps on a timer that the source's data cuts
// short, woken early enough for the timer's own lateness (measured, the latest of the last
// few): the wake-up is paid while nothing waits for it. The benchmark reports the CPU time
// per trip.
constexpr uint64_t kMaxLookUs = 500;
constexpr int kGaps = 16;
// A timer's lateness before one has been measured, and the shortest sleep worth a timer.
constexpr uint64_t kFirstLateUs = 60;
constexpr uint64_t kShortestSleepUs = 20;

struct LookAhead {
  bool enabled = false;  // more than one processor
  uint32_t gaps[kGaps] = {};
  int seen = 0;
  uint64_t shortAt = 0;  // when the last short piece had gone
  uint64_t window = 0;   // how long after it to look until (LookWindowUs)
  uint64_t early = 0;    // how long after it the shortest quarter of the gaps ends
  uint64_t late = kFirstLateUs;  // how late a timer has ended, the latest of the last few
};

// How long after a short piece to look, from the gaps seen in order: a little longer than the
// middle one, none when that is beyond kMaxLookUs.
uint64_t LookWindowUs(const uint32_t (&sorted)[kGaps]) {
  uint64_t middle = sorted[kGaps / 2];
  if (middle > kMaxLookUs) return 0;
  uint64_t w = middle + middle / 4 + 10;
  return w < kMaxLookUs ? w : kMaxLookUs;
}

// Sleeps until the look should begin (data cuts it short), then looks at the source until it
// has something or the window has passed.
void AwaitNextPiece(uint16_t source, LookAhead& la) {
  uint64_t now = PlatMicroseconds();
  uint64_t wakeAt = la.shortAt + (la.early > la.late ? la.early - la.late : 0);
  if (la.shortAt != 0 && wakeAt > now + kShortestSleepUs) {
    bool ready = false;
    if (PlatAwaitReadable(source, static_cast<uint32_t>(wakeAt - now), &ready) != 0 || ready) return;
    now = PlatMicroseconds();
    uint64_t late = now > wakeAt ? now - wakeAt : 0;
    la.late = late > la.late ? late : la.late - la.late / 8;  // the latest, forgotten slowly
  }
  uint64_t until = (la.shortAt != 0 ? la.shortAt : now) + la.window;
  do {
    uint16_t waiting = 0;
    if (DosPeekPipe(source, &waiting) != 0 || waiting > 0) return;
  } while (PlatMicroseconds() < until);
}

// The gap from the last short piece to the next one, among the last kGaps.
void NoteGap(LookAhead& la) {
  if (!la.enabled || la.shortAt == 0) return;
  uint64_t gap = PlatMicroseconds() - la.shortAt;
  la.gaps[la.seen % kGaps] = gap > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(gap);
  ++la.seen;
  if (la.seen == 2 * kGaps) la.seen = kGaps;  // full from here on
  la.shortAt = 0;
  la.window = 0;
  la.early = 0;
  if (la.seen < kGaps) return;
  uint32_t sorted[kGaps];
  for (int i = 0; i < kGaps; ++i) sorted[i] = la.gaps[i];
  for (int i = 1; i < kGaps; ++i)  // at most sixteen: an insertion sort
    for (int j = i; j > 0 && sorted[j - 1] > sorted[j]; --j) {
      uint32_t t = sorted[j];
      sorted[j] = sorted[j - 1];
      sorted[j - 1] = t;
    }
  la.window = LookWindowUs(sorted);
  if (la.window > 0) la.early = sorted[kGaps / 4];
}

// Publishes whether the relay holds a piece that it has not yet passed on. Only this thread
// writes it; release order is all the reader needs, and costs no locked instruction on the
// copy path.
void SetHolding(RelayRecord* rec, bool& holding, bool now) {
  if (rec == nullptr || holding == now) return;
  holding = now;
  rec->holding.store(now ? 1 : 0, std::memory_order_release);
}

// Counts the bytes of a piece taken from the source, before it is written: the drain's
// bound is what had been taken when it began. Only this thread writes the counters.
void CountTaken(RelayRecord* rec, uint16_t n) {
  if (rec == nullptr) return;
  rec->taken.store(rec->taken.load(std::memory_order_relaxed) + n, std::memory_order_release);
}

// All that was taken has been written.
void CountWritten(RelayRecord* rec) {
  if (rec == nullptr) return;
  rec->written.store(rec->taken.load(std::memory_order_relaxed), std::memory_order_release);
}

// What became of one piece. Unreadable: the source is not open for reading (a handle opened
// for writing only, as nohup leaves standard input).
enum class Piece { Moved, Empty, End, TargetBroke, Refused, Unreadable };

// A splice that fails for one of these may still be served by a read and a write, and the
// read tells what it is.
bool SpliceRefused(uint16_t rc) {
  return rc == ERROR_INVALID_FUNCTION || rc == ERROR_INVALID_HANDLE || rc == ERROR_ACCESS_DENIED;
}

// One piece in one system call that moves it inside the system, taken while pieces come
// full: the source has data. The piece is under way from the call on: the splice waits only
// for room in the target, with the bytes still in the source, and the relay counts as
// holding them. Empty: the source had nothing after all (the next piece is read); Refused:
// the system will not splice these two, nothing moved.
Piece SplicePiece(uint16_t source, uint16_t target, RelayRecord* rec, bool& holding, uint16_t& n) {
  SetHolding(rec, holding, true);
  uint16_t rc = PlatSplice(source, target, kPieceSize, 1, &n);
  if (rc == ERROR_NO_DATA) {
    SetHolding(rec, holding, false);
    return Piece::Empty;
  }
  if (SpliceRefused(rc)) {
    SetHolding(rec, holding, false);
    return Piece::Refused;
  }
  if (rc == ERROR_BROKEN_PIPE) return Piece::TargetBroke;  // a pipe source ends with end of data
  if (rc != 0) Fatal();
  if (n == 0) return Piece::End;
  CountTaken(rec, n);
  CountWritten(rec);
  SetHolding(rec, holding, false);
  return Piece::Moved;
}

// One piece in a read and a write, through the buffer on the relay's stack; last is its last
// byte.
Piece CopyPiece(uint16_t source, uint16_t target, RelayRecord* rec, bool& holding, uint16_t& n, char& last) {
  char buffer[kPieceSize];
  uint16_t rc = DosRead(source, buffer, sizeof buffer, &n);
  if (rc == ERROR_BROKEN_PIPE || (rc == 0 && n == 0)) return Piece::End;
  if (rc == ERROR_INVALID_HANDLE) return Piece::Unreadable;
  if (rc != 0) Fatal();
  CountTaken(rec, n);
  SetHolding(rec, holding, true);
  uint16_t w = 0;
  rc = DosWrite(target, buffer, n, &w);
  if (rc == ERROR_BROKEN_PIPE) return Piece::TargetBroke;
  if (rc != 0 || w != n) Fatal();
  CountWritten(rec);
  SetHolding(rec, holding, false);
  last = buffer[n - 1];
  return Piece::Moved;
}

// Between two pieces, when the main thread has asked for it: the bound is what has been taken
// so far and what the source holds now. Nothing is under way, so no byte is counted twice or
// missed; once the relay has written that far, everything the source held when it was asked
// has gone through. A source that cannot tell what it holds (no pipe) gives the bound of what
// has been taken, and the relay's end or its sleep ends the wait instead. A program's terminal
// tells only what its line discipline holds, not what waits in the terminal's own buffers
// behind it: it gives no bound, and the relay's end (the terminal's end of data once the
// program's side is closed) or its sleep ends the wait.
void MeasureBound(uint16_t source, RelayRecord* rec) {
  bool terminal = false;
  if (PlatIsTerminal(source, &terminal) == 0 && terminal) return;
  uint32_t holds = 0;
  if (PlatPipeContent(source, &holds) != 0) holds = 0;
  rec->bound.store(rec->taken.load(std::memory_order_relaxed) + holds, std::memory_order_release);
}

RelayRecord* TakeRecord(uint16_t source) {
  for (RelayRecord& r : g_relays)
    if (!r.used || r.source == source) {
      r.used = true;
      r.source = source;
      r.holding.store(0);
      r.pieces.store(0);
      r.taken.store(0);
      r.written.store(0);
      r.asked.store(0);
      r.bound.store(kNoBound);
      r.broken.store(0);
      r.stop.store(0);
      DosSemSet(&r.running);
      return &r;
    }
  return nullptr;
}

// The block a relay is handed its two handles in, from the program heap: the address of its
// argument words, or rc RC_HEAP_FULL.
void MakeRelayBlock(uint16_t source, uint16_t target, char*& arguments, uint16_t& rc) {
  void* block = nullptr;
  MemHeapAlloc(kRelayBlockSize, block, rc);
  if (rc != 0) return;
  arguments = static_cast<char*>(block) + kArgumentsAt;
  std::memcpy(arguments, &source, 2);
  std::memcpy(arguments + 2, &target, 2);
}

// Our copies of the handles go, once the relay holds its own (a table of its own); the
// standard handles stay ours as well. 0 or the system's code.
uint16_t CloseOurCopies(const uint16_t* handles, int count, bool ownTable) {
  for (int i = 0; i < count; ++i) {
    if (!ownTable || handles[i] <= 2) continue;
    uint16_t os = DosClose(handles[i]);
    if (os != 0) return os;
  }
  return 0;
}

}  // namespace

void StartRelayThread(uint16_t source, uint16_t target, uint16_t& rc) {
  char* arguments = nullptr;
  MakeRelayBlock(source, target, arguments, rc);
  if (rc != 0) return;
  RelayRecord* rec = TakeRecord(source);
  // The thread gets a descriptor table of its own with its two handles, and ours lets them
  // go: then the relay holds the only copies, so closing them ends the pipe for the child,
  // and its reads and writes take the cheaper path of a table that no other thread uses.
  uint16_t tid = 0;
  uint16_t handles[2] = {source, target};
  bool ownTable = false;
  uint16_t os = PlatCreateThreadWithHandles(RelayStream, &tid, arguments, handles, 2, &ownTable);
  if (os != 0) {
    if (rec != nullptr) {
      DosSemClear(&rec->running);
      rec->used = false;
    }
    MapOsRc(os, rc);
    return;
  }
  if (rec != nullptr) rec->tid = tid;
  SetRc(CloseOurCopies(handles, 2, ownTable), rc);
}

void RelayStream(uint16_t source, uint16_t target) {
  RelayRecord* rec = Find(source);
  // Short pieces go in a read and a write: a spliced piece takes a whole page of the target
  // pipe's memory, and the next write to it a fresh page, whatever its size. While pieces come
  // full, and both ends allow it, a piece goes in one system call that moves it inside the
  // system; refused once, read and write for good. Room in the target is only a help: without
  // it the pieces still go, with more wake-ups of the reader.
  bool able = false;
  bool spliceable = PlatSpliceable(source, target, &able) == 0 && able;
  if (spliceable) spliceable = RoomToSplice(target);
  uint16_t cpus = 1;
  LookAhead look;
  look.enabled = PlatCpuCount(&cpus) == 0 && cpus > 1;
  // On one processor a relay that is woken does not preempt the program that runs (it writes
  // its answer first, then the relay takes the line): fewer switches per trip. Measured on the
  // round trip of a line: 0.86 to 0.88 of the two-hop reference instead of 0.98 to 1.00, and
  // beside a busy task on the same processor a p99 as without.
  if (!look.enabled) PlatBatchThread();
  bool targetBroke = false;
  bool holding = false;  // as last published in the record
  bool measured = false;
  uint32_t copied = 0;
  // The last piece was short (or none has come yet): the source may have nothing left. Else it
  // was full, and the next one is spliced.
  bool mayBeEmpty = true;
  char last = '\n';  // the last byte copied (a terminal's input is read and written)
  Piece ended = Piece::End;
  for (;;) {
    // Asked to stop (what the source still holds is to stay there): the piece in hand has
    // gone, no other is taken.
    if (rec != nullptr && rec->stop.load(std::memory_order_acquire) != 0) break;
    if (rec != nullptr && !measured && rec->asked.load(std::memory_order_acquire) != 0) {
      MeasureBound(source, rec);
      measured = true;
    }
    if (mayBeEmpty && look.window > 0) AwaitNextPiece(source, look);
    uint16_t n = 0;
    bool spliced = spliceable && !mayBeEmpty;
    Piece piece = spliced ? SplicePiece(source, target, rec, holding, n)
                          : CopyPiece(source, target, rec, holding, n, last);
    if (piece == Piece::Empty) {
      mayBeEmpty = true;  // the next piece, when it comes, may be a short one
      continue;
    }
    if (piece == Piece::Refused) {
      spliceable = false;
      continue;
    }
    // A source that is not open for reading gives no data: its end, as /dev/null would give.
    if (piece == Piece::Unreadable && copied != 0) Fatal();
    if (piece == Piece::TargetBroke) targetBroke = true;
    if (piece != Piece::Moved) {
      ended = piece;
      break;
    }
    if (mayBeEmpty) NoteGap(look);
    mayBeEmpty = n < kPieceSize;
    if (mayBeEmpty && look.enabled) look.shortAt = PlatMicroseconds();
    if (rec != nullptr) rec->pieces.store(++copied, std::memory_order_release);
  }
  // A program's terminal sees the end of its input by its end-of-file character: closing our
  // side of it would not end it.
  bool endOfData = ended == Piece::End || ended == Piece::Unreadable;
  if (endOfData && PlatTerminalEndOfInput(target, last != '\n') != 0) targetBroke = true;
  if (DosClose(target) != 0) Fatal();
  if (rec != nullptr && targetBroke) rec->broken.store(1, std::memory_order_release);
  // Nobody takes what the source brings any more: closing it gives the writer a broken
  // pipe instead of a write that blocks for ever; a program's terminal hangs up for it
  // instead. A standard handle stays open, so that no later open takes its number.
  if (targetBroke && !PlatHangUpTerminal(source) && source > 2) DosClose(source);
  if (rec != nullptr) {
    rec->holding.store(0);
    DosSemClear(&rec->running);
  }
  DosExit(EXIT_THREAD, 0);
}

// Called once the child has ended: what its pipe held then has to come out, whatever
// programs that it left behind write after it. Any one of these tells that it has:
// - the relay has ended (end of data: nobody holds the pipe any more);
// - the relay has written as far as the bound it measured between two pieces after our ask:
//   all that was taken then, and all that the pipe held then (a pipe keeps its order, so
//   whatever others write after it comes later);
// - the relay holds no piece and sleeps in its read, with no piece written around the
//   look: a sleeping reader of a pipe means an empty pipe (data would have woken it). One
//   that is ready to run but has not run yet (a busy machine) is waited for. When the
//   system cannot tell, a relay that has taken nothing for kIdleMs counts as asleep.
void RelayAwaitEnd(uint16_t source, volatile uint32_t* stop) {
  RelayRecord* rec = Find(source);
  if (rec == nullptr) return;
  rec->asked.store(1, std::memory_order_release);
  uint32_t seen = rec->pieces.load(std::memory_order_acquire);
  int32_t quietMs = 0;
  volatile uint32_t* const ends[] = {&rec->running, stop};
  for (;;) {
    uint16_t which = 0;
    if (PlatSemWaitAny(ends, stop != nullptr ? 2 : 1, kLookMs, &which) == 0)
      return;  // the relay's end, or the stop
    uint64_t bound = rec->bound.load(std::memory_order_acquire);
    if (bound != kNoBound && rec->written.load(std::memory_order_acquire) >= bound)
      return;
    uint32_t before = rec->pieces.load(std::memory_order_acquire);
    uint32_t heldBefore = rec->holding.load(std::memory_order_acquire);
    bool asleep = false;
    uint16_t os = PlatThreadWaiting(rec->tid, &asleep);
    uint32_t after = rec->pieces.load(std::memory_order_acquire);
    uint32_t heldAfter = rec->holding.load(std::memory_order_acquire);
    bool still = before == after && heldBefore == 0 && heldAfter == 0;
    if (os == 0 && asleep && still) return;
    if (os != 0) {  // cannot tell: the counters decide
      quietMs = still && after == seen ? quietMs + kLookMs : 0;
      if (quietMs >= kIdleMs) return;
    }
    seen = after;
  }
}

void RelayTakeBack(uint16_t source, uint16_t pipeRead, uint64_t& count, uint16_t& rc) {
  count = 0;
  rc = 0;
  RelayRecord* rec = Find(source);
  if (rec == nullptr) return;
  rec->stop.store(1, std::memory_order_release);
  // Every byte the pipe holds, and the piece the relay still writes into it (a full pipe
  // takes it as we read), until the relay has closed its end: our own end of the pipe then
  // reads end of data. The relay reads a file, which never waits, so its piece comes at once.
  uint64_t drained = 0;
  uint16_t os = PlatReadToEnd(pipeRead, &drained);
  if (os != 0) {
    MapOsRc(os, rc);
    return;
  }
  count = drained;
}

bool RelayTargetBroke(uint16_t source) {
  RelayRecord* rec = Find(source);
  return rec != nullptr && rec->broken.load(std::memory_order_acquire) != 0;
}
