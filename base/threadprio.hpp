// Thread priorities of the program's time-critical threads (the audio engine).
#pragma once

#include <cstdint>
#include <thread>

// Levels: 0 normal, 1 higher, 2 highest, 3 time-critical.
inline constexpr int32_t kThreadPriorityNormal = 0;
inline constexpr int32_t kThreadPriorityTimeCritical = 3;

// Gives the running thread the priority of the level (values outside 0..3 count as 3). Unix: level
// 0 keeps the normal scheduling; 1..3 ask for real-time FIFO scheduling with rising priorities
// (1, 2, 3 above the lowest), which needs the privilege to do so; without it the thread keeps its
// normal priority. A refusal is not an error: the engine works at any priority. True when the
// system applied the level.
bool SetThreadPriorityLevel(std::thread& aThread, int32_t aLevel);
