/*
 * Checks that VaqClientRecClear empties every text field and puts status, flags and client type
 * back to their defaults, while leaving the cache counter as it was; each field is first set to a
 * non-default value so that every reset is visible.
 */
#include <gtest/gtest.h>

#include "vaq/records.hpp"

TEST(VaqClientRecClear, ResetsAllButCacheCounter) {
  TVaqClientRec rec;
  rec.cr_ClientIdU = u"id";
  rec.cr_CallsignOpname = u"N0CALL, Op";
  rec.cr_Country = u"X";
  rec.cr_CityCityPart = u"C";
  rec.cr_BandChannel = u"145.500FM";
  rec.cr_Description = u"d";
  rec.cr_CacheCounter = 42;
  rec.cr_Status = vs_Absent;
  rec.cr_Muted = true;
  rec.cr_ListenOnly = true;
  rec.cr_ClientType = clt_GATEWAY;
  rec.cr_Unicode = true;
  VaqClientRecClear(rec);
  EXPECT_TRUE(rec.cr_ClientIdU.empty() && rec.cr_CallsignOpname.empty() && rec.cr_Country.empty() &&
              rec.cr_CityCityPart.empty() && rec.cr_BandChannel.empty() &&
              rec.cr_Description.empty());
  EXPECT_EQ(rec.cr_CacheCounter, 42u);
  EXPECT_EQ(rec.cr_Status, vs_Available);
  EXPECT_FALSE(rec.cr_Muted);
  EXPECT_FALSE(rec.cr_ListenOnly);
  EXPECT_EQ(rec.cr_ClientType, clt_PC);
  EXPECT_FALSE(rec.cr_Unicode);
}
