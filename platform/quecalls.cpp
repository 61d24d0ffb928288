// First-in-first-out queues inside our own process, found by name. The table of queues is
// fixed; names and elements are allocated without exceptions, and an allocation that fails
// answers ERROR_QUE_NO_MEMORY.
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/faults.h"
#include "platform/internal.h"

namespace {

struct Element {
  REQUESTDATA request;
  uint16_t cb;
  FarPtr data;
  uint8_t priority;
  Element* next;
};

struct Queue {
  bool open;
  uint16_t failure;  // answered by a read once the elements are gone (0: none)
  char* name;     // allocated with malloc while the queue is open
  Element* head;  // oldest element, read first
  Element* tail;
};

constexpr uint16_t kMaxQueues = 64;
Queue g_queues[kMaxQueues];  // handle = index + 1
std::mutex g_lock;
std::condition_variable g_arrived;

Queue* Find(uint16_t hq) {
  if (hq == 0 || hq > kMaxQueues || !g_queues[hq - 1].open) return nullptr;
  return &g_queues[hq - 1];
}

uint16_t FindByName(const char* name) {
  for (uint16_t i = 0; i < kMaxQueues; ++i)
    if (g_queues[i].open && std::strcmp(g_queues[i].name, name) == 0)
      return static_cast<uint16_t>(i + 1);
  return 0;
}

}  // namespace

uint16_t DosCreateQueue(uint16_t* hq, uint16_t /*order*/, const char* name) {
  FAULT_POINT("DosCreateQueue");
  std::lock_guard<std::mutex> hold(g_lock);
  if (FindByName(name) != 0) return ERROR_QUE_DUPLICATE;
  for (uint16_t i = 0; i < kMaxQueues; ++i) {
    if (!g_queues[i].open) {
      size_t len = std::strlen(name) + 1;
      char* copy = static_cast<char*>(std::malloc(len));
      if (copy == nullptr) return ERROR_QUE_NO_MEMORY;
      std::memcpy(copy, name, len);
      g_queues[i] = Queue{true, 0, copy, nullptr, nullptr};
      *hq = static_cast<uint16_t>(i + 1);
      return 0;
    }
  }
  return ERROR_QUE_NO_MEMORY;
}

uint16_t DosOpenQueue(uint16_t* ownerPid, uint16_t* hq, const char* name) {
  FAULT_POINT("DosOpenQueue");
  std::lock_guard<std::mutex> hold(g_lock);
  uint16_t h = FindByName(name);
  if (h == 0) return ERROR_QUE_NAME_NOT_EXIST;
  *hq = h;
  *ownerPid = static_cast<uint16_t>(getpid());
  return 0;
}

uint16_t DosCloseQueue(uint16_t hq) {
  FAULT_POINT("DosCloseQueue");
  std::lock_guard<std::mutex> hold(g_lock);
  Queue* q = Find(hq);
  if (q == nullptr) return ERROR_QUE_INVALID_HANDLE;
  for (Element* e = q->head; e != nullptr;) {  // unread elements go with it
    Element* next = e->next;
    DosFreeSeg(e->data.sel);
    delete e;
    e = next;
  }
  std::free(q->name);
  *q = Queue{};
  g_arrived.notify_all();
  return 0;
}

uint16_t DosWriteQueue(uint16_t hq, uint16_t request, uint16_t cb, FarPtr data,
                       uint8_t priority) {
  FAULT_POINT("DosWriteQueue");
  // The reader takes cb bytes at the element's address: they must be there.
  if (cb != 0 && PlatResolveRange(data, cb) == nullptr) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> hold(g_lock);
  Queue* q = Find(hq);
  if (q == nullptr) return ERROR_QUE_INVALID_HANDLE;
  auto* e = new (std::nothrow) Element{
      REQUESTDATA{static_cast<uint16_t>(getpid()), request}, cb, data, priority, nullptr};
  if (e == nullptr) return ERROR_QUE_NO_MEMORY;
  if (q->tail != nullptr) q->tail->next = e;
  else q->head = e;
  q->tail = e;
  g_arrived.notify_all();
  return 0;
}

uint16_t DosReadQueue(uint16_t hq, REQUESTDATA* request, uint16_t* cb, FarPtr* data,
                      uint16_t /*element*/, uint8_t wait, uint8_t* priority, void* /*sem*/) {
  FAULT_POINT("DosReadQueue");
  std::unique_lock<std::mutex> hold(g_lock);
  for (;;) {
    Queue* q = Find(hq);
    if (q == nullptr) return ERROR_QUE_INVALID_HANDLE;
    if (Element* e = q->head; e != nullptr) {
      q->head = e->next;
      if (q->head == nullptr) q->tail = nullptr;
      *request = e->request;
      *cb = e->cb;
      *data = e->data;
      *priority = e->priority;
      delete e;
      return 0;
    }
    if (q->failure != 0) return q->failure;
    if (wait != 0) return ERROR_QUE_EMPTY;
    g_arrived.wait(hold);
  }
}

namespace plat {

void QueueFail(const char* name, uint16_t code) {
  std::lock_guard<std::mutex> hold(g_lock);
  uint16_t h = FindByName(name);
  if (h == 0) return;
  g_queues[h - 1].failure = code;
  g_arrived.notify_all();
}

}  // namespace plat
