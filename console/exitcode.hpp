// The exit code of one program run and the rules by which the steps of the main body change it.
//
// The code starts at -1 (not decided). A step that finishes the command sets its code; a step that
// reports an error sets its code only while the current code is below 1, so the first error
// reported wins (a configuration error marked 2 stays 2 when its exception reaches the handler).
// After a client run the run driver's halt code (1 or more) is taken, and a run that ended without
// a signal or console event ends with 7. The process ends with the code when it is 1 or more, else 0.
#pragma once

#include <cstdint>

#include "vaq/exitcodes.hpp"

inline constexpr int32_t kExitUndecided = -1;

enum class TVaqExitEvent {
  Finish,       // the command finished with this code
  Error,        // an error with this code (only while the current code is below 1)
  HaltCode,     // a run driver's halt code after a tool or a run (taken when 1 or more)
  RunEnded,     // a client run ended; code != 0 means it ended by a signal or console event
};

[[nodiscard]] int32_t VaqNextExitCode(int32_t current, TVaqExitEvent event, int32_t code);

// The process exit code for the final state.
inline int32_t VaqProcessExitCode(int32_t current) { return current >= 1 ? current : vec_Done; }
