// The service mode's host on Windows when the program was not started by the
// service control manager: the dispatcher cannot connect, the service is
// never started, and the host ends at once with 1, its threads gone.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "service/service_host.h"
#include "service/service_host_fixture.h"
#include "support/test_host.h"

namespace vorn {
namespace {

using testing::FakeService;
using testing::ResetHostState;
using testing::ThreadsBefore;

TEST(ServiceHostTest, ServiceModeWithoutTheManagerEndsWithOne) {
  const int before = ThreadsBefore();
  for (int round = 0; round < 2; ++round) {
    FakeService service(true);
    EXPECT_EQ(RunServiceMode(service), 1) << "round " << round;
    EXPECT_FALSE(service.started) << "round " << round;
    EXPECT_EQ(service.stops, 0) << "round " << round;
    // The dispatcher's thread ends right after its failed connection.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (test_support::ThreadCount() != before && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(test_support::ThreadCount(), before) << "round " << round;
    ResetHostState();
  }
}

}  // namespace
}  // namespace vorn
