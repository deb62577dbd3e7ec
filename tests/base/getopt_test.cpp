#include "base/getopt.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Words = std::vector<std::string>;

// The option set of the console front end (unix build).
TGetopt MakeConsoleParser(const Words& words) {
  std::vector<std::string> args{"/usr/bin/VaqClientConsole"};
  args.insert(args.end(), words.begin(), words.end());
  TGetopt g(args, "r:c:w:m:9:hup");
  g.AddLongOption("nopidfile", 'p');
  g.AddLongOption("deli", 'r');
  g.AddLongOption("delimiter", 'r');
  g.AddLongOption("utf", 'u');
  g.AddLongOption("utf8", 'u');
  g.AddLongOption("cfg", 'c');
  g.AddLongOption("config", 'c');
  g.AddLongOption("width", 'w');
  g.AddLongOption("meter", 'm');
  g.AddLongOption("audio-init-catch-std", '9');
  g.AddLongOption("help", 'h');
  return g;
}

// One option as text: "--name=arg" for a long option standing for no letter, otherwise the letter,
// "(name)" when it was given by a long name, and "=arg" when it has an argument.
std::string Describe(const TGetopt& g) {
  std::string s;
  if (g.IsLongOption()) {
    s = "--" + g.LongOption();
  } else {
    if (g.Option() != 0) s += g.Option();
    if (!g.LongOption().empty()) s += "(" + g.LongOption() + ")";
  }
  if (!g.Argument().empty()) s += "=" + g.Argument();
  return s;
}

// Runs the parser to its end (or its exception) and lists what it produced; the last entry is
// either "end <a> <b> ..." with the remaining arguments or "error: message [offending] @optind in param".
Words RunParser(TGetopt& g) {
  Words out;
  try {
    while (g.getopt()) {
      out.push_back(Describe(g));
      if (out.size() > 50) break;
    }
    std::string rest = "end";
    for (const std::string& r : g.RemainingArguments()) rest += " <" + r + ">";
    out.push_back(rest);
  } catch (const EGetoptException& e) {
    out.push_back(std::string("error: ") + e.what() + " [" + e.OffendingOption() + "] @" +
                  std::to_string(e.Optind()) + " in " + e.ParamStr());
  }
  return out;
}

struct Row {
  Words args;
  Words expected;
};

TEST(GetoptTest, ConsoleOptionTable) {
  const std::vector<Row> rows = {
      {{}, {"end"}},
      {{"run", "x"}, {"end <run> <x>"}},
      {{"run"}, {"end <run>"}},
      // A first word of one character is kept whole.
      {{"x"}, {"end <x>"}},
      {{"x", "y"}, {"end <x> <y>"}},
      // So is an empty first word (the caller then sees an empty command word).
      {{"", "run"}, {"end <> <run>"}},
      {{"-", "run"}, {"end <-> <run>"}},
      {{"-c", "cfg", "run"}, {"c=cfg", "end <run>"}},
      {{"-cfile"}, {"c=file", "end"}},
      {{"-ch"}, {"c=h", "end"}},
      {{"-hu"}, {"h", "u", "end"}},
      {{"-hu", "run", "my.cfg"}, {"h", "u", "end <run> <my.cfg>"}},
      {{"-hc", "cfg", "run"}, {"h", "c=cfg", "end <run>"}},
      {{"-u", "x"}, {"u", "end <x>"}},
      {{"-u", ""}, {"u", "end <>"}},
      {{"-w", "80", "-u", "run", "cfg"}, {"w=80", "u", "end <run> <cfg>"}},
      {{"--config=a.cfg"}, {"c(config)=a.cfg", "end"}},
      {{"--config", "a.cfg"}, {"c(config)=a.cfg", "end"}},
      {{"--config=a.cfg", "run"}, {"c(config)=a.cfg", "end <run>"}},
      {{"-c", "a b"}, {"c=a b", "end"}},
      {{"--config a.cfg"}, {"c(config)=a.cfg", "end"}},
      {{"-c", "-"}, {"c=-", "end"}},
      // An empty tail after "=" takes the next plain word.
      {{"--config=", "run"}, {"c(config)=run", "end"}},
      {{"---help"}, {"h(help)", "end"}},
      {{"-u", "---help", "run"}, {"u", "h(help)", "end <run>"}},
      {{"--nopidfile", "-p", "run"}, {"p(nopidfile)", "p", "end <run>"}},
      {{"--audio-init-catch-std", "err.txt"}, {"9(audio-init-catch-std)=err.txt", "end"}},
      {{"-9", "err.txt", "debug"}, {"9=err.txt", "end <debug>"}},
      // Options after the first plain word are not parsed.
      {{"run", "-h"}, {"end <run> <-h>"}},
      {{"-u", "run", "-c", "x"}, {"u", "end <run> <-c> <x>"}},
      // "--" ends the options and is dropped.
      {{"--"}, {"end"}},
      {{"--", "run"}, {"end <run>"}},
      {{"--", "-h", "run"}, {"end <-h> <run>"}},
      {{"-u", "--", "-h"}, {"u", "end <-h>"}},
      // Errors.
      {{"--help=1"},
       {"error: This long parameter expects no arguments! [=] @7 in --help=1"}},
      {{"-u", "--help x"},
       {"u", "error: This long parameter expects no arguments! [ ] @7 in --help x"}},
      {{"--help="}, {"error: This long parameter expects no arguments! [=] @7 in --help="}},
      {{"-c"}, {"error: Required argument missing! [c] @2 in -c"}},
      {{"-c", "-h"}, {"error: Required argument missing! [c] @2 in -c"}},
      {{"-u", "-c", "--help"}, {"u", "error: Required argument missing! [c] @2 in -c"}},
      {{"-c", ""}, {"error: Required argument missing! [c] @0 in "}},
      {{"--config"}, {"error: Required argument missing! [config] @9 in --config"}},
      {{"-u", "--config", "-h"},
       {"u", "error: Required argument missing! [config] @9 in --config"}},
      {{"-x"}, {"error: Invalid command line option encountered! [x] @2 in -x"}},
      {{"-ux"}, {"u", "error: Invalid command line option encountered! [x] @3 in -ux"}},
      {{"-:"}, {"error: Invalid command line option encountered! [:] @2 in -:"}},
      {{"-a", "run"}, {"error: Invalid command line option encountered! [a] @2 in -a"}},
      {{"--nosuch"}, {"error: Invalid long command line option encountered! [nosuch] @2 in --nosuch"}},
      {{"-u", "--Help"}, {"u", "error: Invalid long command line option encountered! [Help] @3 in --Help"}},
      {{"--oem"}, {"error: Invalid long command line option encountered! [oem] @2 in --oem"}},
  };
  for (const Row& row : rows) {
    std::string label;
    for (const std::string& a : row.args) label += "<" + a + ">";
    SCOPED_TRACE(label);
    TGetopt g = MakeConsoleParser(row.args);
    EXPECT_EQ(RunParser(g), row.expected);
  }
}

TEST(GetoptTest, LongNamesWithoutLetter) {
  const std::vector<Row> rows = {
      {{"--level=3", "go"}, {"--level=3", "end <go>"}},
      {{"--level", "3"}, {"--level=3", "end"}},
      {{"--level"}, {"error: Required argument missing! [level] @8 in --level"}},
      {{"--verbose", "go"}, {"--verbose", "end <go>"}},
      {{"--verbose=yes"}, {"error: This long parameter expects no arguments! [=] @10 in --verbose=yes"}},
      // An optional argument may come from the tail or from the next plain word.
      {{"--color"}, {"--color", "end"}},
      {{"--color=red"}, {"--color=red", "end"}},
      {{"--color", "red"}, {"--color=red", "end"}},
      {{"--color", "-o", "go"}, {"--color", "o=go", "end"}},
      {{"-o", "x"}, {"o=x", "end"}},
      {{"-ox"}, {"o=x", "end"}},
      {{"-o"}, {"o", "end"}},
      // The last letter of the option string takes no argument.
      {{"-zq"}, {"z", "error: Invalid command line option encountered! [q] @3 in -zq"}},
  };
  for (const Row& row : rows) {
    std::string label;
    for (const std::string& a : row.args) label += "<" + a + ">";
    SCOPED_TRACE(label);
    std::vector<std::string> args{"prog"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    TGetopt g(args, "o::z", {TLongopt{"level", 0, atRequired}});
    g.AddLongOption("verbose", atNone);
    g.AddLongOption("color", atOptional);
    EXPECT_EQ(RunParser(g), row.expected);
  }
}

TEST(GetoptTest, EmptyLongTableNamesTheCharacter) {
  TGetopt first({"prog", "--foo"}, "h");
  EXPECT_EQ(RunParser(first),
            Words{"error: Invalid long command line option encountered! [-] @2 in --foo"});
  TGetopt later({"prog", "-h", "--foo"}, "h");
  EXPECT_EQ(RunParser(later),
            (Words{"h", "error: Invalid long command line option encountered! [f] @3 in --foo"}));
}

TEST(GetoptTest, ResultFieldsAndRemainTrimming) {
  TGetopt g({"/bin/prog", "--utf8", " run \t", "\tmy.cfg\n", "\xc3\xa4 "}, "u");
  g.AddLongOption("utf8", 'u');
  EXPECT_EQ(g.ProgramName(), "/bin/prog");
  ASSERT_TRUE(g.getopt());
  EXPECT_EQ(g.Option(), 'u');
  EXPECT_EQ(g.LongOption(), "utf8");
  EXPECT_FALSE(g.IsLongOption());
  EXPECT_EQ(g.Argument(), "");
  ASSERT_FALSE(g.getopt());
  EXPECT_EQ(g.Option(), 0);
  EXPECT_EQ(g.LongOption(), "");
  ASSERT_EQ(g.RemainingArguments().size(), 3u);
  EXPECT_EQ(g.RemainingArguments()[0], " run \t");
  EXPECT_EQ(g.GetRemain(0), "run");
  EXPECT_EQ(g.GetRemain(1), "my.cfg");
  EXPECT_EQ(g.GetRemain(2), "\xc3\xa4");  // bytes above 0x7F are not blanks
  EXPECT_EQ(g.GetRemain(3), "");
  EXPECT_EQ(g.GetRemain(-1), "");
  // Further calls after the end change nothing.
  EXPECT_FALSE(g.getopt());
  EXPECT_FALSE(g.getopt());
  EXPECT_EQ(g.RemainingArguments().size(), 3u);
}

TEST(GetoptTest, ArgvConstructor) {
  const char* argv[] = {"prog", "-c", "x.cfg", "run", nullptr};
  TGetopt g(4, argv, "c:");
  ASSERT_TRUE(g.getopt());
  EXPECT_EQ(g.Option(), 'c');
  EXPECT_EQ(g.Argument(), "x.cfg");
  EXPECT_FALSE(g.getopt());
  EXPECT_EQ(g.GetRemain(0), "run");

  TGetopt none(std::vector<std::string>{}, "c:");
  EXPECT_EQ(none.ProgramName(), "");
  EXPECT_FALSE(none.getopt());
  EXPECT_TRUE(none.RemainingArguments().empty());
}

}  // namespace
