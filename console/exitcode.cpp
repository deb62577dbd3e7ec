/*
 * Computes a run's next exit code from the current code, one exit event and that event's code, by
 * the rule each event keeps.
 */
#include "console/exitcode.hpp"

int32_t VaqNextExitCode(int32_t current, TVaqExitEvent event, int32_t code) {
  switch (event) {
    case TVaqExitEvent::Finish:
      return code;
    case TVaqExitEvent::Error:
      // The first error wins: current -1 with error 3 gives 3, but current 2 with error 3 stays 2.
      return current < 1 ? code : current;
    case TVaqExitEvent::HaltCode:
      return code >= 1 ? code : current;
    case TVaqExitEvent::RunEnded:
      // A run ended by a signal or console event (code non-zero) keeps the current code; any other
      // end gives vec_RunEnded.
      return code != 0 ? current : vec_RunEnded;
  }
  return current;
}
