// Every in-process test runs with the library's modules started, as the program runs.
#include <gtest/gtest.h>

#include "monitor/drelmosk.h"

namespace {
class StartModules : public ::testing::Environment {
 public:
  void SetUp() override { DriverStartModules(); }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new StartModules);
}  // namespace
