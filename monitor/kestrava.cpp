#include "monitor/kestrava.h"

#include <atomic>
#include <cstring>

#include "platform/os2.h"
#include "syslib/sysint.h"
#include "syslib/sysmem.h"

namespace {

// What the main thread may learn of a relay: whether it runs, whether it holds a piece it
// has read but not yet written, and how many pieces it has copied. Written before the
// thread starts (source, in use) or by the relay itself.
struct RelayRecord {
  bool used;
  uint16_t source;
  uint16_t tid;  // written by the main thread once the relay exists
  volatile uint32_t running;  // a RAM semaphore: set while the relay runs
  std::atomic<uint32_t> holding;
  std::atomic<uint32_t> pieces;
};

RelayRecord g_relays[4];

// The block a relay is handed its two handles in: taken from the program heap and never
// given back; the handles are its last four bytes.
constexpr uint16_t kRelayBlockSize = 4096;
constexpr uint16_t kArgumentsAt = kRelayBlockSize - 4;

// How long the drain waits on a relay before it looks whether the relay is idle.
constexpr int32_t kIdleMs = 100;

// DosExit's actions; the exit code of the fatal path.
constexpr uint16_t kEndThread = 0;
constexpr uint16_t kEndProcess = 1;
constexpr uint16_t kFatalExit = 255;

// The fatal line, written to video handle 0 exactly as it stands.
constexpr char kFatalLine[] = "unexpecter error in KESTRAVA\r\n";

// Looks for the next piece a little while before sleeping in the read: in a dialogue the
// answer often follows within microseconds, and finding it awake saves the wake-up of a
// sleeping thread. About 20 us; the source is only looked at, never read ahead. Done only
// after a read that emptied the source (fewer bytes than asked): while data streams, the
// next read finds some at once.
constexpr int kLookAhead = 64;

void AwaitNextPiece(uint16_t source) {
  for (int i = 0; i < kLookAhead; ++i) {
    uint16_t waiting = 0;
    if (DosPeekPipe(source, &waiting) != 0 || waiting > 0) return;
  }
}

RelayRecord* Find(uint16_t source) {
  for (RelayRecord& r : g_relays)
    if (r.used && r.source == source) return &r;
  return nullptr;
}

[[noreturn]] void Fatal() {
  VioWrtTTY(kFatalLine, sizeof kFatalLine - 1, 0);
  DosExit(kEndProcess, kFatalExit);
}

}  // namespace

void StartRelayThread(uint16_t source, uint16_t target, uint16_t& rc) {
  void* block = nullptr;
  MemHeapAlloc(kRelayBlockSize, block, rc);
  if (rc != 0) return;
  char* arguments = static_cast<char*>(block) + kArgumentsAt;
  std::memcpy(arguments, &source, 2);
  std::memcpy(arguments + 2, &target, 2);
  RelayRecord* rec = nullptr;
  for (RelayRecord& r : g_relays)
    if (!r.used || r.source == source) {
      rec = &r;
      break;
    }
  if (rec != nullptr) {
    rec->used = true;
    rec->source = source;
    rec->holding.store(0);
    rec->pieces.store(0);
    DosSemSet(&rec->running);
  }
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
  for (uint16_t h : handles) {
    if (!ownTable || h <= 2) continue;  // the standard handles stay ours as well
    os = DosClose(h);
    if (os != 0) {
      MapOsRc(os, rc);
      return;
    }
  }
  rc = 0;
}

void RelayStream(uint16_t source, uint16_t target) {
  RelayRecord* rec = Find(source);
  char buffer[256];
  bool targetBroke = false;
  uint32_t copied = 0;
  bool drained = false;  // the last read took all there was
  for (;;) {
    if (drained) AwaitNextPiece(source);
    uint16_t n = 0;
    uint16_t rc = DosRead(source, buffer, sizeof buffer, &n);
    drained = n < sizeof buffer;
    if (rc == ERROR_BROKEN_PIPE) break;
    if (rc != 0) Fatal();
    if (n == 0) break;
    // Only this thread writes these; release order is all the reader needs, and costs no
    // locked instruction on the copy path.
    if (rec != nullptr) rec->holding.store(1, std::memory_order_release);
    uint16_t w = 0;
    rc = DosWrite(target, buffer, n, &w);
    if (rc == ERROR_BROKEN_PIPE) {
      targetBroke = true;
      break;
    }
    if (rc != 0 || w != n) Fatal();
    if (rec != nullptr) {
      rec->pieces.store(++copied, std::memory_order_release);
      rec->holding.store(0, std::memory_order_release);
    }
  }
  if (DosClose(target) != 0) Fatal();
  // Nobody takes what the source brings any more: closing it gives the writer a broken
  // pipe instead of a write that blocks for ever. A standard handle stays open, so that no
  // later open takes its number.
  if (targetBroke && source > 2) DosClose(source);
  if (rec != nullptr) {
    rec->holding.store(0);
    DosSemClear(&rec->running);
  }
  DosExit(kEndThread, 0);
}

void RelayAwaitEnd(uint16_t source) {
  RelayRecord* rec = Find(source);
  if (rec == nullptr) return;
  uint32_t seen = rec->pieces.load(std::memory_order_acquire);
  for (;;) {
    if (DosSemWait(&rec->running, kIdleMs) == 0) return;
    // A relay that took nothing for kIdleMs, holds nothing and sleeps in its read waits on an
    // empty pipe: data in the pipe would have woken it. One that is ready to run but has not
    // run yet (a busy machine) may still find data, so it is waited for.
    uint32_t now = rec->pieces.load(std::memory_order_acquire);
    bool asleep = false;
    if (PlatThreadWaiting(rec->tid, &asleep) != 0) asleep = true;  // cannot tell: counters decide
    if (rec->holding.load(std::memory_order_acquire) == 0 && now == seen && asleep) return;
    seen = now;
  }
}
