/*
 * Checks ResolveRelativePath on unix. An absolute path is kept, and a relative one is joined to
 * the base, with or without the base's trailing slash, with "." and ".." resolved.
 */
#include <gtest/gtest.h>

#include "vaq/paths.hpp"

TEST(ResolveRelativePath, Unix) {
  struct Row {
    const char16_t* path;
    const char16_t* base;
    const char16_t* expected;
  } rows[] = {
      {u"/etc/vaq/x.ini", u"/opt/vaq", u"/etc/vaq/x.ini"},
      {u"sounds/a.wav", u"/opt/vaq", u"/opt/vaq/sounds/a.wav"},
      {u"sounds/a.wav", u"/opt/vaq/", u"/opt/vaq/sounds/a.wav"},
      {u"../x", u"/opt/vaq/", u"/opt/x"},
      {u"./a", u"/opt/vaq", u"/opt/vaq/a"},
      {u"C:x", u"/opt/vaq", u"/opt/vaq/C:x"},  // drive letters mean nothing on unix
  };
  for (const Row& r : rows)
    EXPECT_EQ(UToUtf8(ResolveRelativePath(r.path, r.base)), UToUtf8(r.expected))
        << UToUtf8(r.path);
}
