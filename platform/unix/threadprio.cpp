/*
 * Sets a std::thread's scheduling from a library priority level: levels above normal switch it to
 * SCHED_FIFO, and normal keeps SCHED_OTHER at priority 0.
 */
#include "base/threadprio.hpp"

#include <pthread.h>
#include <sched.h>

bool SetThreadPriorityLevel(std::thread& aThread, int32_t aLevel) {
  if (!aThread.joinable()) return false;
  // Any level out of range is raised to time-critical, even one below normal.
  if (aLevel < kThreadPriorityNormal || aLevel > kThreadPriorityTimeCritical)
    aLevel = kThreadPriorityTimeCritical;
  sched_param param{};
  int policy = SCHED_OTHER;
  if (aLevel > kThreadPriorityNormal) {
    policy = SCHED_FIFO;
    // The FIFO priority is the minimum for SCHED_FIFO offset by the level itself.
    param.sched_priority = sched_get_priority_min(SCHED_FIFO) + aLevel;
  }
  // True only when pthread accepts the policy and priority.
  return pthread_setschedparam(aThread.native_handle(), policy, &param) == 0;
}
