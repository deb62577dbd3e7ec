#include <gtest/gtest.h>

#include "console/exitcode.hpp"

TEST(ExitCode, PrecedenceRules) {
  using E = TVaqExitEvent;
  struct Row {
    int32_t current;
    E event;
    int32_t code;
    int32_t next;
  } rows[] = {
      {-1, E::Error, 2, 2},      // first error is taken
      {2, E::Error, 3, 2},       // a configuration error keeps its 2
      {0, E::Error, 3, 3},       // 0 is below 1: an error still counts
      {-1, E::Finish, 0, 0},     // a finished command
      {-1, E::Finish, 1, 1},     // usage error
      {-1, E::HaltCode, 0, -1},  // no halt code: nothing changes
      {-1, E::HaltCode, 12, 12},
      {5, E::HaltCode, 12, 12},  // a halt code of the run driver becomes the code
      {-1, E::RunEnded, 0, 7},   // ended without a signal: 7
      {12, E::RunEnded, 0, 7},   // ... overriding a halt code
      {-1, E::RunEnded, 1, -1},  // ended by a signal: unchanged
      {14, E::RunEnded, 1, 14},
  };
  for (const auto& r : rows)
    EXPECT_EQ(VaqNextExitCode(r.current, r.event, r.code), r.next)
        << "current " << r.current << " event " << int(r.event) << " code " << r.code;
}

TEST(ExitCode, ProcessCode) {
  EXPECT_EQ(VaqProcessExitCode(-1), 0);
  EXPECT_EQ(VaqProcessExitCode(0), 0);
  EXPECT_EQ(VaqProcessExitCode(1), 1);
  EXPECT_EQ(VaqProcessExitCode(35), 35);
}
