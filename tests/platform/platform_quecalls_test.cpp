// Queues found by name: a name is unique while its queue is open.
#include <gtest/gtest.h>

#include "platform/os2.h"

namespace {

// A queue's name is unique while the queue is open.
TEST(Queues, ASecondQueueOfTheSameNameIsRefused) {
  uint16_t a = 0, b = 0;
  ASSERT_EQ(DosCreateQueue(&a, 0, "\\QUEUES\\TWICE"), 0);
  EXPECT_EQ(DosCreateQueue(&b, 0, "\\QUEUES\\TWICE"), ERROR_QUE_DUPLICATE);
  ASSERT_EQ(DosCloseQueue(a), 0);
  ASSERT_EQ(DosCreateQueue(&b, 0, "\\QUEUES\\TWICE"), 0);
  DosCloseQueue(b);
}

}  // namespace
