// The client run as a daemon user meets it: the log lines of a server that cannot be reached,
// and the end by a signal.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/unix-console/signals.hpp"
#include "support/program.hpp"
#include "support/sockets.hpp"
#include "support/tempdir.hpp"

namespace {

// Splits on '\n' without yielding an empty last element after a trailing newline, because the loop
// stops once from reaches the size: "a\nb\n" gives {"a","b"}, "a\n\nb" gives {"a","","b"} and
// empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  while (from < text.size()) {
    const size_t end = text.find('\n', from);
    if (end == std::string::npos) {
      lines.push_back(text.substr(from));
      break;
    }
    lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return lines;
}

// Matches the first 25 characters against the mask, where 'd' means any digit and every other
// character must be equal; the length test keeps line[i] in range, since the mask is exactly 25
// long.
bool IsLogPrefix(const std::string& line) {
  // "YYYY-MM-DD hh:mm:ss.zzz: "
  if (line.size() < 25) return false;
  const std::string mask = "dddd-dd-dd dd:dd:dd.ddd: ";
  for (size_t i = 0; i < mask.size(); ++i) {
    // The cast to unsigned char keeps isdigit defined for bytes above 127.
    if (mask[i] == 'd' ? !isdigit(static_cast<unsigned char>(line[i])) : line[i] != mask[i]) {
      return false;
    }
  }
  return true;
}

// A client whose server port is closed and whose sound devices do not exist (the engine idles).
std::string ClientConfig(const testsupport::TempDir& dir, int port, const std::string& extra) {
  // extra is appended last so that a test can add a whole section; the password is later searched
  // for in the log to prove it never appears there.
  return "[Auth]\nCallsign=TE5T\nOperatorName=Tester\nEMailAddress=tester@example.org\n"
         "City=Testtown\nCountry=Testland\nPassword=Sekr1tStatic\nBandChannel=PMR446 CH1\n"
         "CharsetName=UTF-8\n"
         "[Audio]\nInDevice=No such input device\nOutDevice=No such output device\n"
         "[Server]\nServerAddress=127.0.0.1\nServerPort=" +
         std::to_string(port) +
         "\n[Manager]\nDynamicPasswordMode=NO\n"
         "[System]\nCharsetName=UTF-8\nWriteDir=" +
         dir.str() + "\nLogFile=" + dir.str() + "/vaq.log\n" + extra;
}

}  // namespace

// Known signals map to their names and any other number to "Signal #N"; 64 is expected to fall
// outside the table.
TEST(SignalName, TableAndNumber) {
  EXPECT_EQ(VaqSignalName(SIGTERM), "SIGTERM");
  EXPECT_EQ(VaqSignalName(SIGINT), "SIGINT");
  EXPECT_EQ(VaqSignalName(SIGUSR2), "SIGUSR2");
  EXPECT_EQ(VaqSignalName(64), "Signal #64");
}

TEST(RunProgram, UnreachableServerIsLoggedAndSigtermEndsTheRunWithCode0) {
  testsupport::TempDir dir;
  const int port = blocksock_test::FreePort();
  const std::string cfg = dir.Write("vaq.cfg", ClientConfig(dir, port, ""));
  const std::string log = dir / "vaq.log";
  testsupport::TProcess proc({VAQ_TEST_PROGRAM, "run", cfg}, {dir / "stdout.txt"});
  ASSERT_TRUE(proc.Started());
  // Until the first failed connect is in the log (the log is flushed line by line there).
  std::string text;
  // Polls the log every 50 ms for up to 30 s and leaves early if the process exits, so a failed
  // start does not wait out the deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    text = ReadFile(log);
    if (text.find("Error of connecting to Vaq Server: ") != std::string::npos) break;
    if (proc.Exited()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // A run that ended because the engine could not be created is skipped, not failed.
  if (proc.Exited() && text.find("Vaq engine could not be created") != std::string::npos) {
    GTEST_SKIP() << "the client manager is not built in this tree";
  }
  ASSERT_NE(text.find("Error of connecting to Vaq Server: "), std::string::npos) << text;
  ASSERT_EQ(::kill(proc.Pid(), SIGTERM), 0);
  // SIGTERM must end the run with exit code 0 within 25 s.
  EXPECT_EQ(proc.Wait(25000), 0) << ReadFile(log);
  text = ReadFile(log);
  const std::vector<std::string> lines = Lines(text);
  ASSERT_FALSE(lines.empty());
  // Every line of the run carries the prefix; the banner and the report come first.
  bool connecting = false;
  // Banner lines are recognised by their prefixes and skipped; every other line must carry the
  // timestamp prefix.
  for (const std::string& l : lines) {
    if (l.rfind("VaqClient-console", 0) == 0 || l.rfind("Site: ", 0) == 0 ||
        l.rfind("Origin: ", 0) == 0 || l.rfind("E-Mail: ", 0) == 0) {
      continue;
    }
    EXPECT_TRUE(IsLogPrefix(l)) << l;
    if (l.find("Connecting to Vaq Server") != std::string::npos) connecting = true;
  }
  EXPECT_TRUE(connecting) << text;
  EXPECT_NE(text.find(": Vaq engine started\n"), std::string::npos) << text;
  // substr(25) strips the prefix, so the last line must name the signal that ended the run.
  EXPECT_EQ(lines.back().substr(25), "Aborted [SIGTERM]") << text;
  EXPECT_EQ(text.find("Sekr1t"), std::string::npos);
}

TEST(RunProgram, ConfigurationThatCannotBeRegisteredEndsAtOnce) {
  testsupport::TempDir dir;
  const std::string cfg = dir.Write(
      "vaq.cfg", ClientConfig(dir, blocksock_test::FreePort(), "[Radio]\nPTT=XYZ:dev\n"));
  const ProgramRun r = RunVaq({"debug", cfg});
  // An interface type that cannot be registered ends the run with code 2, with the error line in
  // standard output.
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.out.find("\nERROR: PTT: Invalid radio interface type: \"XYZ\"\n"),
            std::string::npos)
      << r.out;
}
