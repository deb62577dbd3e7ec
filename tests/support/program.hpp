// Runs programs for the tests: the built program or an outside tool to completion with its
// outputs collected (RunProgram, RunVaq), a long-running helper process (TProcess: a proxy, the
// fake server), and a piece of the test in a child process under an unprivileged account.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct ProgramRun {
  int code = -1;    // exit code, or 128 + signal number
  std::string out;  // standard output
  std::string err;  // standard error
};

namespace testsupport {

// An account to run a check under (see UnprivilegedUser).
struct TUser {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
};

// The account "nobody" when this process runs as root (and so may change to it); none otherwise.
std::optional<TUser> UnprivilegedUser();

struct TRunOptions {
  std::string input;             // standard input (empty: an empty file)
  std::vector<std::string> env;  // "NAME=value" sets, "NAME" removes a variable
  std::string cwd;               // working directory (empty: the test's)
  int timeoutMs = 120000;        // then killed: code 128 + SIGKILL and a note in err
  const TUser* user = nullptr;   // run under this account
  std::string stdoutPath;        // standard output into this file (opened for writing); out
                                 // stays empty
};

// The sanitizer settings for a child that opens the audio library, added to what this process
// has: what ALSA's plugin modules keep is not the program's leak, and libpulse's threads are not
// its races (see tests/support/lsan_audio.supp and tsan_audio.supp). The slow unwinder follows a
// stack through the plugin modules into libasound. Without a sanitizer they change nothing.
std::vector<std::string> AudioSanitizerSettings();

// Runs argv[0] (found through PATH when it holds no "/") and collects both outputs. A program
// that cannot be started gives code 127 and the reason in err.
ProgramRun RunProgram(const std::vector<std::string>& argv, const TRunOptions& options = {});

// Runs fn in a forked child process under `user` and hands back what fn returned; nullopt (and
// a test failure naming the cause) when the child could not change to the account or died. The
// child must do no more than the check itself: the forked copy of a process with threads may
// only use what those threads did not hold at the fork.
std::optional<std::string> RunAs(const TUser& user, const std::function<std::string()>& fn);

struct TProcessOptions {
  std::string logFile;      // standard output and error go into this file
  bool pipeInput = false;   // standard input from WriteInput/CloseInput (else /dev/null)
  bool pipeOutput = false;  // standard output to ReadLine (else the log file or the test's own)
};

// A long-running helper process in a process group of its own (the children it starts stay in
// that group). Ended with SIGTERM to the group, then SIGKILL when it has not gone within two
// seconds; the destructor does that when the test did not wait for its end.
class TProcess {
 public:
  TProcess(const std::vector<std::string>& argv, const TProcessOptions& options = {});
  ~TProcess();
  TProcess(const TProcess&) = delete;
  TProcess& operator=(const TProcess&) = delete;

  bool Started() const { return fPid > 0 || fExited; }
  pid_t Pid() const { return fPid; }
  // True once the process has ended (then ExitCode holds its code).
  bool Exited();
  int ExitCode() const { return fCode; }

  // Standard input; false when the process no longer reads it.
  bool WriteInput(const std::string& bytes);
  void CloseInput();
  // The next line of standard output without its "\n"; false at its end or after ms.
  bool ReadLine(std::string& line, int ms);

  // Waits up to ms for the end; the exit code, or -1 while it still runs.
  int Wait(int ms);
  void Stop();

 private:
  pid_t fPid = -1;
  bool fExited = false;
  int fCode = -1;
  int fInput = -1;
  int fOutput = -1;
  std::string fPending;  // output read past the last line handed out
};

}  // namespace testsupport

namespace testsupport {
// A copy of the program that `user` can run: the build tree may lie where that account cannot
// reach. Made once per test process, in a directory removed at its end.
std::string ReachableCopy(const std::string& program, const TUser& user);
}  // namespace testsupport

// Runs the built program with the arguments and the given options. Its locale does not depend on
// the caller's: LC_ALL, LC_CTYPE, LANGUAGE and MM_CHARSET are removed and LANG is C.UTF-8 before
// the options' own environment changes apply.
inline ProgramRun RunVaq(const std::vector<std::string>& words,
                         testsupport::TRunOptions options = {}) {
  std::vector<std::string> argv = {
      options.user != nullptr ? testsupport::ReachableCopy(VAQ_TEST_PROGRAM, *options.user)
                              : std::string(VAQ_TEST_PROGRAM)};
  argv.insert(argv.end(), words.begin(), words.end());
  options.env.insert(options.env.begin(),
                     {"LC_ALL", "LC_CTYPE", "LANGUAGE", "MM_CHARSET", "LANG=C.UTF-8"});
  return testsupport::RunProgram(argv, options);
}

// The bytes of a file (empty when it cannot be read).
std::string ReadFile(const std::string& path);
