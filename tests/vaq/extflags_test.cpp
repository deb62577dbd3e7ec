/*
 * Checks the extension-protocol flag helpers against fixed tables: the comma-separated names
 * produced for a flag word, the word returned by normalization, and the layout of the name table.
 * Each failure prints the input word, in hex for normalization.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ios>

#include "vaq/extflags.hpp"

TEST(ExtProtoFlags, Text) {
  struct Row {
    uint32_t flags;
    const char* text;
  } rows[] = {
      {0x1FFF,
       "DIFF, UTF8, SoundAck, ShortFrames, NoMessagesFromServer, SpeakerInfo, TempMuteBlock, "
       "NetChangeInfo, MoveClient, CacheList, Extender1"},
      {0x20, ""},
      {0, ""},
      {0x1, "NOLIST"},
      {0x6, "COUNT, SoundAck"},
      {0x48, "UTF8, NoMessagesFromServer"},
      {0xFFFFE000, ""},
  };
  for (const Row& r : rows) EXPECT_EQ(UToUtf8(ExtProtoFlagsToText(r.flags)), r.text) << r.flags;
}

TEST(ExtProtoFlags, Normalize) {
  struct Row {
    uint32_t in, out;
  } rows[] = {
      {0x8B, 0x8B},   {0x883, 0x1},   {0x7FC, 0x40},  {0xA81, 0x1},   {0xA82, 0x2},
      {0x1FFF, 0x1FFF}, {0x8, 0x0},   {0x43, 0x41},   {0x0, 0x0},     {0x1A89, 0x1A89},
      {0xFFFFFFFC, 0x40}, {0xFFFFFFFF, 0xFFFFFFFF}, {0xFFFFFFF7, 0xFFFFF575}, {0xFFFFFFF5, 0xFFFFF575},
  };
  for (const Row& r : rows) EXPECT_EQ(NormalizeExtProtoFlags(r.in), r.out) << std::hex << r.in;
}

TEST(VaqTypesNames, ExtensionFeaturesAreDistinctBitsOutsideTheListFormat) {
  // Starting from the list-format mask makes any name whose bit falls inside that mask fail the
  // second check below.
  uint32_t seen = VAQ_EXT_LIST_FORMAT_MASK;
  for (const TVaqExtProtoName& n : VaqExtProtoNames) {
    SCOPED_TRACE(UToUtf8(n.epn_Name));
    // x & (x - 1) clears the lowest set bit, so it is zero for a single bit: 0x40 & 0x3F is 0,
    // while 0x48 & 0x47 is 0x40.
    EXPECT_EQ(n.epn_Bit & (n.epn_Bit - 1), 0u);  // one bit
    EXPECT_EQ(seen & n.epn_Bit, 0u);             // not taken before
    seen |= n.epn_Bit;
  }
  // 0x20 is the one bit below 0x2000 without a name.
  EXPECT_EQ(seen, 0x1FFFu & ~0x20u);
}
