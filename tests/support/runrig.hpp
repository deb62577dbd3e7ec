// The whole program at work, seen from outside: the fake Vaq server of tools/ in serving mode as a
// process (TServingServer), a configuration file for a run (TIniText), and the program started
// from a private copy of itself with a command (`run`, `debug`) and its output (TRunProgram).
// The black-box tests and the run benchmarks use them with a TPulseCard as the sound card.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/json.hpp"
#include "support/program.hpp"

namespace testsupport {

// tools/fake_vaq_server.py --serve in its own process, with its port file, events file, voice
// directory, tone file and output in aDir (names beginning with aName), taking commands on its
// standard input. aArgs are further serving options ("--tone-every", "5", ...).
class TServingServer {
 public:
  TServingServer(const std::string& aDir, const std::string& aName,
                 const std::vector<std::string>& aArgs = {});
  TServingServer(const TServingServer&) = delete;
  TServingServer& operator=(const TServingServer&) = delete;

  // Listening (its port known). When not, Error() tells why (with its output).
  bool Started() const { return fPort > 0; }
  const std::string& Error() const { return fError; }
  int Port() const { return fPort; }
  pid_t Pid() const { return fProcess ? fProcess->Pid() : -1; }

  // "tone" (a tone now), "drop" (drop the client), "stop" (end the server).
  void Command(const std::string& aWord);
  // Ends the server (SIGTERM) and waits for it.
  void Stop();

  // The events so far (all, or those named aEvent), oldest first.
  std::vector<TJson> Events(const std::string& aEvent = "") const;
  // Waits until there are aCount events named aEvent; false after aMs.
  bool WaitEvents(const std::string& aEvent, std::size_t aCount, int aMs) const;
  // The test tone it speaks, as a GSM WAV file; its output.
  std::string ToneWav() const { return fBase + "-tone.wav"; }
  std::string Output() const;

 private:
  std::string fBase;
  std::unique_ptr<TProcess> fProcess;
  int fPort = -1;
  std::string fError;
};

// A configuration file built key by key: sections and keys in the order first set.
class TIniText {
 public:
  TIniText& Set(const std::string& aSection, const std::string& aKey, const std::string& aValue);
  std::string Text() const;

 private:
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> fSections;
};

// The FILE radio-line text for the path (a backslash makes the next character literal).
std::string FileLineSpec(const std::string& aPath);

// The program copied into aDir/bin: the copy's directory is its own (the ".debug" marker, its
// working files), so runs do not meet in the build tree.
class TRunProgram {
 public:
  explicit TRunProgram(const std::string& aDir);
  ~TRunProgram();
  TRunProgram(const TRunProgram&) = delete;
  TRunProgram& operator=(const TRunProgram&) = delete;

  std::string BinDir() const { return fDir + "/bin"; }
  std::string Path() const { return BinDir() + "/VaqClientConsole"; }
  // Creates or removes the ".debug" marker beside the program.
  void SetDebugMarker(bool aOn) const;

  // Starts `program aWords...` with the environment changes aEnv (as TRunOptions::env; the locale
  // is C.UTF-8 unless aEnv says otherwise); standard output and error go to OutputFile().
  bool Start(const std::vector<std::string>& aWords, const std::vector<std::string>& aEnv);
  pid_t Pid() const { return fProcess ? fProcess->Pid() : -1; }
  bool Exited() { return fProcess && fProcess->Exited(); }
  // Sends a signal to the program itself.
  void Signal(int aSignal) const;
  // Waits up to aMs for the end; its exit code, or -1 while it still runs.
  int Wait(int aMs);
  void Stop();

  std::string OutputFile() const { return fDir + "/output.txt"; }
  std::string Output() const;

 private:
  std::string fDir;
  std::unique_ptr<TProcess> fProcess;
};

// Waits until the file holds aText; false after aMs.
bool WaitForText(const std::string& aPath, const std::string& aText, int aMs);
// The lines of a text (without their line ends; a last line without one counts too).
std::vector<std::string> SplitLines(const std::string& aText);
// True when the line begins with the log prefix "YYYY-MM-DD hh:mm:ss.zzz: ".
bool HasLogPrefix(const std::string& aLine);
// The samples of an audio file that sox reads (e.g. a GSM WAV), as 16-bit mono at aRate; the
// empty string on success, else why it failed.
std::string DecodeWithSox(const std::string& aFile, int aRate, std::vector<int16_t>& rSamples);
// Milliseconds of a steady clock.
int64_t SteadyMs();

}  // namespace testsupport
