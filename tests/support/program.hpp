// Runs the built program with arguments and collects its exit code and outputs.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

struct ProgramRun {
  int code = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

inline std::string ReadFd(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, size_t(n));
  return s;
}

// How the program is started. Its locale does not depend on the caller's: LC_ALL, LC_CTYPE,
// LANGUAGE and MM_CHARSET are removed and LANG is C.UTF-8, then `env` sets (a value) or removes
// (no value) variables on top of that. With `stdoutPath`, standard output is that file, opened
// for writing, and ProgramRun::out stays empty.
struct RunSetup {
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  std::string stdoutPath;
};

// A started program whose outputs and exit code are not collected yet.
struct StartedProgram {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

inline StartedProgram StartVaq(const std::vector<std::string>& words, const RunSetup& setup = {}) {
  int out[2], err[2];
  EXPECT_EQ(::pipe(out), 0);
  EXPECT_EQ(::pipe(err), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!setup.stdoutPath.empty()) {
      const int fd = ::open(setup.stdoutPath.c_str(), O_WRONLY);
      if (fd < 0) ::_exit(126);
      ::dup2(fd, 1);
      ::close(fd);
    } else {
      ::dup2(out[1], 1);
    }
    ::dup2(err[1], 2);
    ::close(out[0]);
    ::close(err[0]);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(VAQ_TEST_PROGRAM));
    for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANGUAGE", "MM_CHARSET"}) ::unsetenv(name);
    ::setenv("LANG", "C.UTF-8", 1);
    for (const auto& [name, value] : setup.env) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    ::execv(VAQ_TEST_PROGRAM, argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  return StartedProgram{pid, out[0], err[0]};
}

// Collects the outputs (small: no risk of a full stderr pipe) and waits for the end.
inline ProgramRun FinishVaq(const StartedProgram& p) {
  ProgramRun r;
  r.out = ReadFd(p.out);
  r.err = ReadFd(p.err);
  ::close(p.out);
  ::close(p.err);
  int status = 0;
  ::waitpid(p.pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

inline ProgramRun RunVaq(const std::vector<std::string>& words, const RunSetup& setup = {}) {
  return FinishVaq(StartVaq(words, setup));
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
