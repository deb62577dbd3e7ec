/*
 * Checks the HID device calls against the slave side of a testsupport::TRawPty opened by name. A
 * read with nothing waiting must give a code HidNoData accepts and leave the count unchanged.
 * Bytes written on either side must arrive whole on the other, and a failed open must leave the
 * handle as it was.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "base/hiddev.hpp"
#include "support/pty.hpp"

TEST(UnixHidDev, OpenReadWriteOnAStandIn) {
  testsupport::TRawPty pty;
  THidDevice node = kHidDeviceClosed;
  ASSERT_EQ(HidOpen(Utf8ToU(pty.SlaveName()), node), 0);
  ASSERT_NE(node, kHidDeviceClosed);
  char buf[16];
  size_t count = 99;
  // Nothing there: a non-blocking "no data", not an error of the node.
  const int32_t rc = HidRead(node, buf, sizeof buf, count);
  EXPECT_TRUE(HidNoData(rc)) << rc;
  EXPECT_EQ(count, 99u);
  pty.Write("abcd");
  EXPECT_EQ(HidRead(node, buf, sizeof buf, count), 0);
  EXPECT_EQ(std::string(buf, count), "abcd");
  // The report holds zero bytes, so the write must pass binary data and count all five bytes.
  EXPECT_EQ(HidWrite(node, "\x00\x00\x04\x04\x00", 5, count), 0);
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(pty.Read(5), std::string("\x00\x00\x04\x04\x00", 5));
  EXPECT_EQ(HidClose(node), 0);
}

TEST(UnixHidDev, OpenFailureAndCodes) {
  THidDevice node = THidDevice(1234);
  EXPECT_EQ(HidOpen(u"/nonexistent/hidraw0", node), ENOENT);
  EXPECT_EQ(node, THidDevice(1234));  // set on success only
  // Only the "try again" codes count as no data; zero and real errors such as EIO do not.
  EXPECT_TRUE(HidNoData(EAGAIN));
  EXPECT_TRUE(HidNoData(EWOULDBLOCK));
  EXPECT_TRUE(HidNoData(EINPROGRESS));
  EXPECT_FALSE(HidNoData(EIO));
  EXPECT_FALSE(HidNoData(0));
}
