/*
 * Drives the program as a black box. TServingServer runs the Python fake server as a child and
 * learns its port from the port file that server writes. TRunProgram copies the built program into
 * a private bin directory and runs it under env with a fixed locale and sanitizer suppressions,
 * and TIniText builds configuration text for it. Both process classes keep a TProcess whose output
 * goes to a log file. Tests follow what the children write, such as events and output, by
 * rereading those files in polling loops (WaitEvents, WaitForText).
 */
#include "support/runrig.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/soundcard.hpp"
#include "support/tools.hpp"

namespace testsupport {

namespace {

void Sleep(int aMs) { std::this_thread::sleep_for(std::chrono::milliseconds(aMs)); }

}  // namespace

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// ---- TServingServer -----------------------------------------------------------------------------

TServingServer::TServingServer(const std::string& aDir, const std::string& aName,
                               const std::vector<std::string>& aArgs)
    : fBase(aDir + "/" + aName) {
  // Without python3 no process is made: the port stays -1, so Started() is false and fError tells
  // why.
  if (FindTool("python3").empty()) {
    fError = MissingToolText("python3");
    return;
  }
  std::vector<std::string> argv = {"python3",
                                   "-B",
                                   std::string(VAQ_SOURCE_DIR) + "/tools/fake_vaq_server.py",
                                   "--serve",
                                   "--commands",
                                   "--port-file",
                                   fBase + ".port",
                                   "--events",
                                   fBase + "-events.jsonl",
                                   "--voice-dir",
                                   fBase + "-voice",
                                   "--tone-wav",
                                   ToneWav()};
  // The caller's serving options come after the fixed ones.
  argv.insert(argv.end(), aArgs.begin(), aArgs.end());
  TProcessOptions options;
  options.logFile = fBase + ".out";
  // Standard input stays a pipe so that Command can send words to the server.
  options.pipeInput = true;
  fProcess = std::make_unique<TProcess>(argv, options);
  // Up to 20 s for the port file; a server that exits first ends the wait at once, and its output
  // goes into the error.
  const int64_t end = SteadyMs() + 20000;
  while (SteadyMs() < end) {
    const std::string port = ReadFile(fBase + ".port");
    // An empty file means the port is not written yet.
    if (!port.empty()) {
      fPort = std::stoi(port);
      return;
    }
    if (fProcess->Exited()) break;
    Sleep(20);
  }
  fError = "the fake server did not start: " + Output();
}

void TServingServer::Command(const std::string& aWord) {
  if (fProcess) (void)fProcess->WriteInput(aWord + "\n");  // a server that has gone takes none
}

void TServingServer::Stop() {
  if (fProcess) fProcess->Stop();
}

std::vector<TJson> TServingServer::Events(const std::string& aEvent) const {
  std::vector<TJson> out;
  // The whole file is reread on every call, so each call sees the events written so far.
  for (const std::string& line : SplitLines(ReadFile(fBase + "-events.jsonl"))) {
    if (line.empty()) continue;
    try {
      TJson event = ParseJson(line);
      // An empty aEvent keeps every event.
      if (aEvent.empty() || event.TextOf("event") == aEvent) out.push_back(std::move(event));
    } catch (const std::runtime_error&) {
      // a line still being written
    }
  }
  return out;
}

bool TServingServer::WaitEvents(const std::string& aEvent, std::size_t aCount, int aMs) const {
  const int64_t end = SteadyMs() + aMs;
  for (;;) {
    // The count is checked before the deadline, so even with aMs 0 the current file is looked at
    // once; afterwards it polls every 25 ms.
    if (Events(aEvent).size() >= aCount) return true;
    if (SteadyMs() >= end) return false;
    Sleep(25);
  }
}

std::string TServingServer::Output() const { return ReadFile(fBase + ".out"); }

// ---- TIniText -----------------------------------------------------------------------------------

TIniText& TIniText::Set(const std::string& aSection, const std::string& aKey,
                        const std::string& aValue) {
  // A linear search keeps the order in which sections and keys were first set, and setting a key
  // again replaces its value in place. For example, Set(a,k,1), Set(b,x,2), Set(a,k,3) gives [a]
  // k=3, then [b] x=2.
  for (auto& [section, keys] : fSections) {
    if (section != aSection) continue;
    for (auto& [key, value] : keys) {
      if (key == aKey) {
        value = aValue;
        return *this;
      }
    }
    keys.emplace_back(aKey, aValue);
    return *this;
  }
  fSections.push_back({aSection, {{aKey, aValue}}});
  return *this;
}

std::string TIniText::Text() const {
  std::string out;
  for (const auto& [section, keys] : fSections) {
    out += "[" + section + "]\n";
    for (const auto& [key, value] : keys) out += key + "=" + value + "\n";
    // A blank line ends each section.
    out += "\n";
  }
  return out;
}

// Backslashes and colons are escaped; for example, the path C:\d becomes FILE:C\:\\d.
std::string FileLineSpec(const std::string& aPath) {
  std::string out = "FILE:";
  for (char c : aPath) {
    if (c == '\\' || c == ':') out += '\\';
    out += c;
  }
  return out;
}

// ---- TRunProgram --------------------------------------------------------------------------------

TRunProgram::TRunProgram(const std::string& aDir) : fDir(aDir) {
  std::error_code ec;
  std::filesystem::create_directories(BinDir(), ec);
  std::filesystem::copy_file(VAQ_TEST_PROGRAM, Path(),
                             std::filesystem::copy_options::overwrite_existing, ec);
  // ADD_FAILURE records a non-fatal test failure, and construction goes on.
  if (ec) ADD_FAILURE() << "cannot copy the program to " << Path() << ": " << ec.message();
  ::chmod(Path().c_str(), 0755);
}

TRunProgram::~TRunProgram() { Stop(); }

void TRunProgram::SetDebugMarker(bool aOn) const {
  const std::string marker = BinDir() + "/.debug";
  if (aOn) {
    // Opening and closing the stream creates an empty file, or empties an existing one.
    std::ofstream(marker).close();
  } else {
    ::unlink(marker.c_str());
  }
}

bool TRunProgram::Start(const std::vector<std::string>& aWords,
                        const std::vector<std::string>& aEnv) {
  // env removes the locale variables that would override LANG, so LANG=C.UTF-8 decides unless
  // aEnv, which comes later in the list, sets them again.
  std::vector<std::string> argv = {"env", "-u",       "LC_ALL", "-u",         "LC_CTYPE",
                                   "-u",  "LANGUAGE", "-u",     "MM_CHARSET", "LANG=C.UTF-8"};
  // Under the sanitizers: what ALSA's plugin modules keep and libpulse's own threads are not the
  // program's (the suppressions of the card tests); options set by the caller stay in front.
  // The list of suppressions used goes to standard error, which is the program's output here.
  const struct {
    const char* name;
    const char* options;
  } sanitizers[] = {
      {"LSAN_OPTIONS", "lsan_audio.supp:fast_unwind_on_malloc=0:print_suppressions=0"},
      {"TSAN_OPTIONS", "tsan_audio.supp:print_suppressions=0"}};
  for (const auto& s : sanitizers) {
    const char* set = std::getenv(s.name);
    // A caller's own setting stays in front, joined with a colon; for example,
    // LSAN_OPTIONS=verbosity=1 becomes
    // verbosity=1:suppressions=…/lsan_audio.supp:fast_unwind_on_malloc=0:print_suppressions=0.
    const std::string before = set != nullptr && *set != 0 ? std::string(set) + ":" : "";
    argv.push_back(std::string(s.name) + "=" + before +
                   "suppressions=" VAQ_SOURCE_DIR "/tests/support/" + s.options);
  }
  argv.insert(argv.end(), aEnv.begin(), aEnv.end());
  // The program's path ends env's list of settings; the words after it are the program's
  // arguments.
  argv.push_back(Path());
  argv.insert(argv.end(), aWords.begin(), aWords.end());
  TProcessOptions options;
  options.logFile = OutputFile();
  fProcess = std::make_unique<TProcess>(argv, options);
  return fProcess->Started();
}

void TRunProgram::Signal(int aSignal) const {
  // Only with an id above zero: kill with 0 or a negative id would address a process group.
  if (fProcess && fProcess->Pid() > 0) ::kill(fProcess->Pid(), aSignal);
}

// -1 also when nothing was started.
int TRunProgram::Wait(int aMs) { return fProcess ? fProcess->Wait(aMs) : -1; }

void TRunProgram::Stop() {
  if (fProcess) fProcess->Stop();
}

std::string TRunProgram::Output() const { return ReadFile(OutputFile()); }

// ---- Helpers ------------------------------------------------------------------------------------

bool WaitForText(const std::string& aPath, const std::string& aText, int aMs) {
  const int64_t end = SteadyMs() + aMs;
  for (;;) {
    // The whole file is reread every 25 ms, and as in WaitEvents it is looked at at least once.
    if (ReadFile(aPath).find(aText) != std::string::npos) return true;
    if (SteadyMs() >= end) return false;
    Sleep(25);
  }
}

std::vector<std::string> SplitLines(const std::string& aText) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < aText.size()) {
    std::size_t end = aText.find('\n', pos);
    if (end == std::string::npos) end = aText.size();
    std::string line = aText.substr(pos, end - pos);
    // A carriage return before the newline is dropped, so CRLF text splits the same way.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    // The loop stops once pos reaches the size, so a final newline gives no empty last line:
    // "a\nb\n" gives a and b, while "a\n\nb" gives a, "" and b.
    pos = end + 1;
  }
  return lines;
}

bool HasLogPrefix(const std::string& aLine) {
  static const char kPattern[] = "dddd-dd-dd dd:dd:dd.ddd: ";
  // sizeof counts the terminating zero, so the pattern is 25 characters and shorter lines fail at
  // once.
  if (aLine.size() < sizeof(kPattern) - 1) return false;
  for (std::size_t i = 0; i + 1 < sizeof(kPattern); ++i) {
    const char c = aLine[i];
    // A 'd' in the pattern matches any digit; every other character must match exactly.
    if (kPattern[i] == 'd' ? (c < '0' || c > '9') : c != kPattern[i]) return false;
  }
  return true;
}

std::string DecodeWithSox(const std::string& aFile, int aRate, std::vector<int16_t>& rSamples) {
  if (FindTool("sox").empty()) return MissingToolText("sox");
  const std::string raw = aFile + ".decoded.raw";
  // Output options come before the output file: mono, signed 16-bit raw at aRate, without dither,
  // into a file beside the input.
  const ProgramRun r = RunProgram({"sox", "-D", aFile, "-t", "raw", "-e", "signed", "-b", "16",
                                   "-c", "1", "-r", std::to_string(aRate), raw});
  if (r.code != 0) return "sox could not decode " + aFile + ": " + r.err;
  // Read back as little-endian 16-bit samples.
  rSamples = ReadRawSamples(raw);
  return "";
}

}  // namespace testsupport
