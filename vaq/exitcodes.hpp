// The exit codes of the program: what a script that runs it learns about the run. Every place that
// sets, compares or returns an exit code names it here. Several outcomes share one code; each has a
// name of its own where the code is set for it.
//
// Halt codes (EVaqHaltException, the run driver's halt code) are exit codes too; they travel as
// int32_t, into which these names convert.
#pragma once

#include <cstdint>

enum TVaqExitCode : int32_t {
  vec_Done = 0,             // the command finished
  vec_Usage = 1,            // usage error, unknown word or option; "noticeset" with a forbidden text
  vec_Config = 2,           // configuration error, failed start-up check, failed parameter command
  vec_OtherError = 3,       // any other error that reaches the main body
  vec_PidFileExists = 4,    // the PID file exists (unix)
  vec_PidFile = 5,          // PID directory not writable, PID file unreadable or not deletable
  vec_LogFile = 6,          // the log file cannot be written or opened
  vec_RunEnded = 7,         // the run ended otherwise than by a signal or console event, or the
                            // audio was found dead
  // The outcomes of the System Manager requests (registration, dynamic password).
  vec_ManagerNoAnswer = 11,
  vec_ManagerUnknownAnswer = 12,
  vec_ManagerCallsignInUse = 13,
  vec_ManagerWrongAuth = 14,        // wrong authentication values or user online
  vec_ManagerWrongStaticPass = 15,  // the static password was refused
  vec_ManagerConnectError = 19,     // the System Manager could not be reached
  // A daemon command: the command channel could not be reached.
  vec_ChannelNotReachable = 16,
  vec_ClientListUnparsable = 17,  // the client-list answer of "list" cannot be parsed
  vec_NoWritePermission = 18,     // no write permission in the working directory
  // Daemon commands: the running instance answered other than OK (the answer table of the command
  // channel). "Wrong parameter(s)" gives vec_Usage, "Unknown answer" and "Operation error"
  // vec_OtherError.
  vec_ChannelDenied = 18,  // "Operation denied", "Not admin", "Not owner"
  vec_ChannelNotConnected = 19,
  vec_ChannelNotSupported = 20,
  vec_ChannelBusy = 21,
  vec_ChannelNoAnswer = 24,
  vec_ChannelNoNetwork = 25,
  vec_ChannelFake = 26,
  vec_ChannelNoClientOnline = 27,
  vec_ChannelAnswerTimeout = 28,
  vec_ChannelNoListMode = 29,
  vec_ChannelNoManager = 30,
  vec_ChannelTooManyManagers = 31,
  vec_ChannelWrongText = 32,
  vec_ChannelWrongEmail = 33,
  vec_ChannelNotRegistered = 34,
  vec_ChannelNoSpeaker = 36,
  // The daemon start (unix): the daemon did not confirm its start / no pipe for its start record.
  vec_DaemonStart = 22,
  vec_DaemonPipe = 23,
  // The settings of section "Command" do not allow the command.
  vec_ChannelSettings = 35,
};
