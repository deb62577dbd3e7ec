#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/textfile.hpp"
#include "support/tempdir.hpp"

using testsupport::TempDir;

TEST(TextFile, WritesThroughBufferAndReadsEveryLineEnd) {
  const TempDir dir;
  const std::string path = dir / "text";
  {
    TTextFile f;
    f.Assign(path);
    f.SetBufferSize(8);
    ASSERT_EQ(f.Rewrite(), 0);
    ASSERT_EQ(f.Write("a\r\nbb\rccc\n\nlast-without-end"), 0);
    ASSERT_EQ(f.Close(), 0);
  }
  TTextFile r;
  r.Assign(path);
  r.SetBufferSize(3);  // line ends cross buffer refills
  ASSERT_EQ(r.OpenRead(), 0);
  std::vector<std::string> lines;
  std::string line;
  bool eof = false;
  while (r.ReadLine(line, eof) == 0 && !eof) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "bb", "ccc", "", "last-without-end"}));
  std::filesystem::remove(path);
}

TEST(TextFile, AppendFailsWhenMissingAndOpenAppendCreates) {
  const TempDir dir;
  const std::string path = dir / "appended";
  std::filesystem::remove(path);
  TTextFile f;
  f.Assign(path);
  EXPECT_EQ(f.Append(), ENOENT);
  ASSERT_EQ(f.OpenAppendOrCreate(), 0);
  ASSERT_EQ(f.WriteLine("one"), 0);
  ASSERT_EQ(f.Close(), 0);
  ASSERT_EQ(f.OpenAppendOrCreate(), 0);
  ASSERT_EQ(f.WriteLine("two"), 0);
  ASSERT_EQ(f.Close(), 0);
  std::ifstream in(path, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(all, "one\ntwo\n");
  std::filesystem::remove(path);
}
