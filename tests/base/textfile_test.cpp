#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/files.hpp"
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

// A write that fails is kept, so that output written through helpers that drop the results is
// still known to be lost after the last flush; the first error counts, and it lasts until the file
// is opened or assigned again.
TEST(TextFile, KeepsTheFirstWriteError) {
  {
    TTextFile f;
    f.Assign("/dev/full");
    ASSERT_EQ(f.Append(), 0);
    EXPECT_EQ(f.WriteLine("buffered"), 0);  // nothing reached the system yet
    EXPECT_EQ(f.WriteError(), 0);
    EXPECT_EQ(f.Close(), ENOSPC);
    EXPECT_EQ(f.WriteError(), ENOSPC);
    ASSERT_EQ(f.Append(), 0);
    EXPECT_EQ(f.WriteError(), 0);
    f.SetBufferSize(0);
    EXPECT_EQ(f.Write("direct"), ENOSPC);
    EXPECT_EQ(f.WriteError(), ENOSPC);
  }
  {
    // Every way of writing: through the buffer, past its size, a flush and a closed file.
    filetest::TempDir dir;
    TTextFile f;
    f.Assign(dir / "out.txt");
    ASSERT_EQ(f.Rewrite(), 0);
    f.SetBufferSize(4);
    {
      filetest::ScopedFaults fault(filetest::kOpWrite, 1, EIO);
      EXPECT_EQ(f.Write("abcdefgh"), EIO);  // larger than the buffer: written at once
    }
    EXPECT_EQ(f.Write("ab"), 0);
    EXPECT_EQ(f.Flush(), 0);
    EXPECT_EQ(f.WriteError(), EIO);
    {
      filetest::ScopedFaults fault(filetest::kOpWrite, 1, ENOSPC);
      EXPECT_EQ(f.Write("cd"), 0);
      EXPECT_EQ(f.Flush(), ENOSPC);
    }
    EXPECT_EQ(f.WriteError(), EIO);  // the first one stays
    ASSERT_EQ(f.Close(), 0);
    EXPECT_EQ(f.WriteError(), EIO);
    ASSERT_EQ(f.Append(), 0);
    EXPECT_EQ(f.WriteError(), 0);
    ASSERT_EQ(f.Close(), 0);
    EXPECT_EQ(f.Write("x"), EBADF);
    EXPECT_EQ(f.WriteError(), EBADF);
    EXPECT_EQ(filetest::ReadAll(dir / "out.txt"), "ab");
  }
}

// The program runs on the default table; a test's table replaces it until it is taken out again.
TEST(FileOpsLayer, TableInstallsAndRestores) {
  EXPECT_EQ(&FileOps(), &DefaultFileOps());
  TFileOps mine = DefaultFileOps();
  EXPECT_EQ(SetFileOps(&mine), &DefaultFileOps());
  EXPECT_EQ(&FileOps(), &mine);
  EXPECT_EQ(SetFileOps(nullptr), &mine);
  EXPECT_EQ(&FileOps(), &DefaultFileOps());
  EXPECT_EQ(SetFileOps(nullptr), &DefaultFileOps());
}
