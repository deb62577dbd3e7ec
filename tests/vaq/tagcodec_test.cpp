#include <gtest/gtest.h>

#include "vaq/kwa_vaq_tagcodec.hpp"

TEST(ParseCharEscape, Table) {
  struct Row {
    const char16_t* text;
    UChar expected;
  } rows[] = {
      {u"", u';'},          {u"\\t", u'\t'},        {u"\\T", u';'},   {u"\\UX41", u'A'},
      {u"\\ux41", u'A'},    {u"\\X2c", u','},       {u"\\x7C", u'|'}, {u"\\\\", u'\\'},
      {u"\\9", u'\t'},      {u"\\59", u';'},        {u"abc", u'a'},   {u"\\X110000", u';'},
      {u"\\-1", u';'},      {u"\\65536", u';'},     {u"\\", u';'},    {u"\\xZZ", u';'},
      {u"\\65535", UChar(0xFFFF)},
  };
  for (const auto& r : rows)
    EXPECT_EQ(ParseCharEscape(r.text, u';'), r.expected) << UToUtf8(r.text);
}
