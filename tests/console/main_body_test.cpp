#include <gtest/gtest.h>

#include "console/main.hpp"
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
