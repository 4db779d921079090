#include <gtest/gtest.h>

#include "core/logs.h"

using namespace tovek::launcher;

TEST(Logs, LineFormatAndPreEpochClock) {
  set_log_clock([] { return uint64_t{1752627952140}; });
  EXPECT_EQ(format_log_line("a\nb"), "[1752627952140] a\nb\n");
  set_log_clock([] { return uint64_t{0}; });
  EXPECT_EQ(format_log_line("x"), "[0] x\n");
  set_log_clock(nullptr);
}
