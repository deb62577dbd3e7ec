/*
 * Starts child processes for the tests in three ways. RunProgram forks, feeds standard input from
 * a temporary file, collects standard output and standard error through pipes until a deadline,
 * and reaps the child. RunAs forks and runs a function under another account, returning its result
 * through a pipe. TProcess spawns a long-running helper in a process group of its own, with
 * optional socket input and pipe output, and kills that group once the helper has ended or is
 * stopped. RunProgram and TProcess build the child's environment with ChildEnvironment, and all
 * three read exit statuses through StatusCode.
 */
#include "support/program.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/tempdir.hpp"
#include "support/tools.hpp"

extern char** environ;

namespace testsupport {

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// For example exit(3) gives 3, and death by SIGKILL (9) gives 137.
int StatusCode(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string EnvSetting(const char* aName) {
  const char* value = std::getenv(aName);
  return value != nullptr ? value : "";
}

// The environment of the child: ours with the audio sanitizer settings and the changes of the
// options (which come last and so win).
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& optionChanges) {
  // For each change, every entry starting with its name and "=" is removed. Then the change is
  // appended only when it holds '='. So "LANG=C.UTF-8" replaces LANG while leaving LANGUAGE alone,
  // and a bare "LC_ALL" only removes that variable.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  std::vector<std::string> changes = testsupport::AudioSanitizerSettings();
  changes.insert(changes.end(), optionChanges.begin(), optionChanges.end());
  for (const std::string& change : changes) {
    const std::string name = change.substr(0, change.find('='));
    std::erase_if(env, [&](const std::string& e) {
      return e.compare(0, name.size() + 1, name + "=") == 0;
    });
    if (change.find('=') != std::string::npos) env.push_back(change);
  }
  return env;
}

// The pointers point into the strings' own buffers, so words must outlive the result and stay
// unchanged. The trailing nullptr ends the list as execve and posix_spawn expect.
std::vector<char*> Pointers(std::vector<std::string>& words) {
  std::vector<char*> out;
  for (std::string& w : words) out.push_back(w.data());
  out.push_back(nullptr);
  return out;
}

// In a forked child: the account change (async-signal-safe calls only).
bool BecomeUser(const TUser& user) {
  // The supplementary groups and the gid are changed while still root, since setgid fails after
  // setuid drops root. A failing setuid(0) afterwards confirms that root cannot be taken back.
  return ::setgroups(0, nullptr) == 0 && ::setgid(user.gid) == 0 && ::setuid(user.uid) == 0 &&
         ::setuid(0) != 0;  // and no way back
}

}  // namespace

std::optional<TUser> UnprivilegedUser() {
  // Only root may change to another account, so any other effective uid gives no account.
  if (::geteuid() != 0) return std::nullopt;
  passwd pw{};
  passwd* found = nullptr;
  char buf[4096];
  if (::getpwnam_r("nobody", &pw, buf, sizeof buf, &found) != 0 || found == nullptr)
    return std::nullopt;
  return TUser{"nobody", found->pw_uid, found->pw_gid};
}

ProgramRun RunProgram(const std::vector<std::string>& argvIn, const TRunOptions& options) {
  ProgramRun run;
  // An empty argv returns code -1 with both outputs empty.
  if (argvIn.empty()) return run;
  std::vector<std::string> argv = argvIn;
  const std::string path = FindTool(argv[0]);
  if (path.empty()) {
    run.code = 127;
    run.err = MissingToolText(argv[0]);
    return run;
  }
  // The argument and environment arrays are built before the fork, so the child only calls dup2,
  // chdir, the account changes and execve, and allocates nothing.
  std::vector<std::string> env = ChildEnvironment(options.env);
  std::vector<char*> argp = Pointers(argv), envp = Pointers(env);

  // The input comes from an unlinked file: no pipe to fill, no SIGPIPE when the child ignores it.
  std::FILE* in = std::tmpfile();
  if (in == nullptr) {
    run.err = "tmpfile: " + std::string(std::strerror(errno));
    return run;
  }
  // The rewind matters because the child shares this file's offset through the descriptor it
  // dup2s; without it the child would start reading at the end.
  std::fwrite(options.input.data(), 1, options.input.size(), in);
  std::fflush(in);
  std::rewind(in);
  int out[2], err[2];
  // O_CLOEXEC keeps the original pipe ends out of the executed program. The copies dup2 makes on
  // descriptors 1 and 2 do not carry the flag, so they survive execve.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    std::fclose(in);
    run.err = "pipe: " + std::string(std::strerror(errno));
    return run;
  }
  const pid_t pid = ::fork();
  // The child gets a process group of its own so that kill(-pid) also reaches its descendants, and
  // an empty signal mask so it does not inherit blocked signals.
  if (pid == 0) {
    ::setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(::fileno(in), 0);
    // The file is opened without O_CREAT, so it must already exist; if not, the child ends with
    // 126.
    if (!options.stdoutPath.empty()) {
      const int fd = ::open(options.stdoutPath.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) ::_exit(126);
      ::dup2(fd, 1);
    } else {
      ::dup2(out[1], 1);
    }
    ::dup2(err[1], 2);
    // Codes 127 and 126 mark a failed chdir or account change; the parent cannot tell them from
    // the same codes set by the program itself.
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(127);
    if (options.user != nullptr && !BecomeUser(*options.user)) ::_exit(126);
    ::execve(path.c_str(), argp.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  // The parent's write ends are closed so that reads reach end of file once the child and its
  // descendants have closed theirs.
  std::fclose(in);
  if (pid < 0) {
    ::close(out[0]);
    ::close(err[0]);
    run.err = "fork: " + std::string(std::strerror(errno));
    return run;
  }
  const int64_t end = NowMs() + options.timeoutMs;
  bool killed = false;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open = 2;
  while (open > 0) {
    const int64_t left = end - NowMs();
    // The pid is also killed directly because the child may not yet have run setpgid, and then the
    // group does not exist.
    if (left <= 0 && !killed) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      killed = true;
    }
    // The wait is capped at one second so the deadline is checked again. EINTR just goes round
    // once more; any other poll error stops the collection.
    if (::poll(fds, 2, killed ? 1000 : static_cast<int>(std::min<int64_t>(left, 1000))) < 0 &&
        errno != EINTR)
      break;
    for (int i = 0; i < 2; ++i) {
      // A stream is closed on end of file (n == 0) or on a read error other than EINTR. POLLHUP
      // also sets revents, so a hung-up pipe reaches that end-of-file read.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
    // Five seconds after the kill, the loop gives up even if a pipe is still open.
    if (killed && NowMs() > end + 5000) break;  // a grandchild holds the pipes
  }
  for (pollfd& p : fds)
    if (p.fd >= 0) ::close(p.fd);
  int status = 0;
  // A blocking wait: after the kill it returns once the child is gone.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.code = StatusCode(status);
  if (killed) run.err += "\n[killed after " + std::to_string(options.timeoutMs) + " ms]";
  return run;
}

std::optional<std::string> RunAs(const TUser& user, const std::function<std::string()>& fn) {
  int pipeFd[2];
  if (::pipe2(pipeFd, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return std::nullopt;
  }
  // Flushing before the fork keeps buffered stdio output from being written twice if fn flushes in
  // the child.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFd[0]);
    // 126 tells the parent that the account change failed, and 125 that writing the result failed.
    if (!BecomeUser(user)) ::_exit(126);
    const std::string result = fn();
    size_t done = 0;
    while (done < result.size()) {
      const ssize_t n = ::write(pipeFd[1], result.data() + done, result.size() - done);
      if (n <= 0) ::_exit(125);
      done += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(pipeFd[1]);
  std::string result;
  char buf[4096];
  // End of file comes once the child exits, because the parent has closed its own write end. When
  // fork failed, that end is already closed and the read ends at once.
  for (ssize_t n; (n = ::read(pipeFd[0], buf, sizeof buf)) != 0;) {
    if (n > 0) result.append(buf, static_cast<size_t>(n));
    else if (errno != EINTR) break;
  }
  ::close(pipeFd[0]);
  int status = 0;
  // pid < 0 means the fork failed; that case is reported the same way as a failed wait.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) {
    ADD_FAILURE() << "the child process for " << user.name << " could not be run";
    return std::nullopt;
  }
  const int code = StatusCode(status);
  if (code == 126) {
    ADD_FAILURE() << "the child process could not change to the account " << user.name;
    return std::nullopt;
  }
  if (code != 0) {
    ADD_FAILURE() << "the child process running as " << user.name << " ended with " << code;
    return std::nullopt;
  }
  return result;
}

// The copy is named after the uid and the program's base name, for example "65534-vaq" for
// ".../vaq". It is made only when no executable copy exists yet, so each name is copied once per
// process. The directory gets mode 0755 so the other account can enter it.
std::string ReachableCopy(const std::string& program, const TUser& user) {
  static TempDir dir;
  const std::string copy =
      dir / (std::to_string(user.uid) + "-" + program.substr(program.rfind('/') + 1));
  if (::access(copy.c_str(), X_OK) != 0) {
    ::chmod(dir.str().c_str(), 0755);
    std::error_code ec;
    std::filesystem::copy_file(program, copy,
                               std::filesystem::copy_options::overwrite_existing, ec);
    // A failed copy is reported, but its path is still returned.
    if (ec) ADD_FAILURE() << "cannot copy " << program << ": " << ec.message();
    ::chmod(copy.c_str(), 0755);
  }
  return copy;
}

// ---- TProcess -----------------------------------------------------------------------------------

TProcess::TProcess(const std::vector<std::string>& argvIn, const TProcessOptions& options) {
  // An empty argv leaves the process unstarted: Started() is false.
  if (argvIn.empty()) return;
  std::vector<std::string> argv = argvIn;
  const std::string path = FindTool(argv[0]);
  if (path.empty()) {
    ADD_FAILURE() << MissingToolText(argv[0]);
    return;
  }
  std::vector<char*> argp = Pointers(argv);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int input[2] = {-1, -1}, output[2] = {-1, -1};
  // Standard input is a socket: a write to a process that has gone is an error, not SIGPIPE.
  if (options.pipeInput && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) == 0) {
    ::shutdown(input[0], SHUT_WR);
    // The child reads input[0] as its standard input. Its write direction is shut down, so the
    // child cannot send anything back on it. If socketpair fails, standard input falls back to
    // /dev/null.
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  // When pipe2 fails, output goes to the log file if one is given, and otherwise stays the test's
  // own.
  if (options.pipeOutput && ::pipe2(output, O_CLOEXEC) == 0) {
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  } else if (!options.logFile.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, options.logFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  // Standard error opens the log file separately when the output goes to the pipe; otherwise it
  // duplicates descriptor 1, the log file. Without a log file it stays the test's own.
  if (!options.logFile.empty()) {
    if (options.pipeOutput) {
      posix_spawn_file_actions_addopen(&actions, 2, options.logFile.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
    } else {
      posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Process group 0 makes the child the leader of a new group whose id is its pid. Every signal is
  // reset to its default and the mask is emptied.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                      POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  pid_t pid = -1;
  std::vector<std::string> envWords = ChildEnvironment({});
  std::vector<char*> envp = Pointers(envWords);
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argp.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends are closed here so that the parent sees end of file and send errors once the
  // child is gone.
  if (input[0] >= 0) ::close(input[0]);
  if (output[1] >= 0) ::close(output[1]);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << path << ": " << std::strerror(rc);
    if (input[1] >= 0) ::close(input[1]);
    if (output[0] >= 0) ::close(output[0]);
    return;
  }
  fPid = pid;
  fInput = input[1];
  fOutput = output[0];
}

// Stop comes first so that the process has ended before its input and output are closed.
TProcess::~TProcess() {
  Stop();
  CloseInput();
  if (fOutput >= 0) ::close(fOutput);
}

// WNOHANG only checks the status. Once the process is reaped, its group id still names any
// children that remain, and they are killed. fPid becomes -1 so no later kill can hit a reused
// pid.
bool TProcess::Exited() {
  if (fExited) return true;
  if (fPid <= 0) return false;
  int status = 0;
  const pid_t r = ::waitpid(fPid, &status, WNOHANG);
  if (r == fPid) {
    fExited = true;
    fCode = StatusCode(status);
    // Children left in the group (a daemon's workers) go with it.
    ::kill(-fPid, SIGKILL);
    fPid = -1;
  }
  return fExited;
}

// MSG_NOSIGNAL turns a write to a departed reader into an error instead of SIGPIPE. The result is
// false once the input is closed or was never piped; empty bytes give true while it is open.
bool TProcess::WriteInput(const std::string& bytes) {
  size_t done = 0;
  while (fInput >= 0 && done < bytes.size()) {
    const ssize_t n = ::send(fInput, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return fInput >= 0;
}

void TProcess::CloseInput() {
  if (fInput >= 0) ::close(fInput);
  fInput = -1;
}

// Buffered lines are handed out first; reading waits only for the time left of ms. For example a
// read of "a\nb" returns "a" and keeps "b". At end of file the descriptor is closed and an
// unfinished last line stays in fPending, never returned.
bool TProcess::ReadLine(std::string& line, int ms) {
  const int64_t end = NowMs() + ms;
  for (;;) {
    const size_t nl = fPending.find('\n');
    if (nl != std::string::npos) {
      line = fPending.substr(0, nl);
      fPending.erase(0, nl + 1);
      return true;
    }
    const int64_t left = end - NowMs();
    if (fOutput < 0 || left <= 0) return false;
    pollfd p{fOutput, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char buf[65536];
    const ssize_t n = ::read(fOutput, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fOutput);
      fOutput = -1;
      return false;
    }
    fPending.append(buf, static_cast<size_t>(n));
  }
}

// Checks Exited every 10 ms. It returns -1 on timeout, and also when the process never started.
int TProcess::Wait(int ms) {
  const int64_t end = NowMs() + ms;
  while (!Exited()) {
    if (fPid <= 0 || NowMs() >= end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return fCode;
}

void TProcess::Stop() {
  // SIGTERM goes to the group and to the pid, for the same reason as in RunProgram's kill.
  if (fPid <= 0 || Exited()) return;
  ::kill(-fPid, SIGTERM);
  ::kill(fPid, SIGTERM);
  if (Wait(2000) >= 0) return;
  const pid_t pid = fPid;
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  // After SIGKILL the wait blocks until the process is reaped. The second group kill catches
  // children that were still left behind.
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::kill(-pid, SIGKILL);
  fExited = true;
  fCode = StatusCode(status);
  fPid = -1;
}

}  // namespace testsupport

// A file that cannot be opened inserts nothing, so the result is empty.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

namespace testsupport {

// Options already in the environment are kept in front, joined with ':'. VAQ_SOURCE_DIR is joined
// to the literals at compile time.
std::vector<std::string> AudioSanitizerSettings() {
  std::string lsan = EnvSetting("LSAN_OPTIONS");
  if (lsan.find("lsan_audio.supp") != std::string::npos) return {};  // set by a parent already
  if (!lsan.empty()) lsan += ":";
  std::string tsan = EnvSetting("TSAN_OPTIONS");
  if (!tsan.empty()) tsan += ":";
  return {"LSAN_OPTIONS=" + lsan + "suppressions=" VAQ_SOURCE_DIR
          "/tests/support/lsan_audio.supp:fast_unwind_on_malloc=0:print_suppressions=0",
          "TSAN_OPTIONS=" + tsan + "suppressions=" VAQ_SOURCE_DIR "/tests/support/tsan_audio.supp"};
}

}  // namespace testsupport
