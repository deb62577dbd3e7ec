#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "console/main.hpp"
#include "support/tempdir.hpp"
#include "vaq/halt.hpp"

TEST(MainBodyHalts, HaltAndConfigErrorCarryCodeAndText) {
  struct Row {
    bool config;
    int32_t code;
    const char16_t* text;
    int32_t wantCode;
    const char16_t* wantMessage;
  } rows[] = {
      {false, 18, u"Checking write permissions", 18, u"Checking write permissions"},
      {false, 35, u"", 35, u""},
      {true, 0, u"[Server].ServerPort: Vaq server port is not defined", 2,
       u"Config: [Server].ServerPort: Vaq server port is not defined"},
      // The text is an argument, not a format: its own "%" signs stay as they are.
      {true, 0, u"value \"50%s %d\"", 2, u"Config: value \"50%s %d\""},
  };
  for (const Row& r : rows) {
    try {
      if (r.config) {
        RaiseConfigError(r.text);
      } else {
        RaiseHaltException(r.code, r.text);
      }
      ADD_FAILURE() << "no exception";
    } catch (const EVaqHaltException& e) {
      EXPECT_EQ(e.HaltCode, r.wantCode);
      EXPECT_EQ(e.Message(), r.wantMessage);
    }
  }
}

namespace {

// The main body up to the command stage: RunCommand only notes that it was reached.
class TStartupOnly : public TVaqMainBody {
 public:
  using TVaqMainBody::TVaqMainBody;
  bool reached = false;

 protected:
  void RunCommand() override { reached = true; }
};

// The first "```ini" block after the heading "## First run" of the README.
std::string FirstRunConfiguration() {
  std::ifstream in(std::string(VAQ_SOURCE_DIR) + "/README.md", std::ios::binary);
  const std::string readme((std::istreambuf_iterator<char>(in)), {});
  const size_t heading = readme.find("\n## First run\n");
  if (heading == std::string::npos) return {};
  const size_t start = readme.find("```ini\n", heading);
  if (start == std::string::npos) return {};
  const size_t end = readme.find("```", start + 7);
  if (end == std::string::npos) return {};
  return readme.substr(start + 7, end - start - 7);
}

}  // namespace

TEST(MainBodyStartup, ReadmeFirstRunConfigurationPassesTheStartupChecks) {
  const std::string config = FirstRunConfiguration();
  ASSERT_FALSE(config.empty());
  testsupport::TempDir dir;
  // The working files and the log beside the configuration, so that the checks write nowhere
  // else.
  const std::string file = dir.Write(
      "first.cfg", config + "\n[System]\nWriteDir=" + dir.str() + "\nLogFile=" + dir.str() +
                       "/vaqclient.log\n");
  for (const char* command : {"run", "debug"}) {
    TStartupOnly body({"VaqClientConsole", command, file});
    EXPECT_EQ(body.Execute(), 0) << command;
    EXPECT_TRUE(body.reached) << command;
  }
  // The block is what it says: without the [Manager] line the System Manager is needed.
  const size_t manager = config.find("DynamicPasswordMode=NO");
  ASSERT_NE(manager, std::string::npos);
  std::string withoutManager = config;
  withoutManager.erase(manager, std::string("DynamicPasswordMode=NO").size());
  const std::string file2 = dir.Write("second.cfg", withoutManager + "\n[System]\nWriteDir=" +
                                                        dir.str() + "\n");
  TStartupOnly body({"VaqClientConsole", "debug", file2});
  testing::internal::CaptureStdout();
  const int code = body.Execute();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 2);
  EXPECT_FALSE(body.reached);
  EXPECT_EQ(out, "ERROR: Config: [Manager].ManagerAddress: VaqSystemManager address is not defined\n");
}
