// The pump throttle: due the first time it is asked, then not again until its interval has
// passed; with no interval, due every time.
#include <gtest/gtest.h>

#include <chrono>

#include "engine/host.h"

namespace vantrel {
namespace {

TEST(PumpThrottle, IsDueOncePerInterval) {
  PumpThrottle hourly(std::chrono::hours(1));
  EXPECT_TRUE(hourly.Due());
  for (int i = 0; i < 1000; ++i)
    ASSERT_FALSE(hourly.Due()) << i;

  PumpThrottle always(std::chrono::milliseconds(0));
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(always.Due()) << i;
}

} // namespace
} // namespace vantrel
