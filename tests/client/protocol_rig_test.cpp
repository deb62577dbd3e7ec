#include <gtest/gtest.h>

#include "protocol_rig.hpp"

using namespace protorig;

// The rig itself: the client's lines reach the server end, and the server's bytes reach the
// client's connection.
TEST(ProtocolRig, CarriesBytesBothWays) {
  TProtocolRig rig;
  rig.LogIn(PROTO_STATE_IDLE);
  ASSERT_TRUE(rig.Proto->Connection().Write("P\r\n", 3) == 3);
  rig.Proto->Connection().Flush();
  EXPECT_EQ(rig.Received(), "P\r\n");
  rig.Send("x");
  int n = 0;
  for (int i = 0; i < 200 && n == 0; ++i) n = rig.Proto->Connection().CanReadBytes();
  EXPECT_EQ(n, 1);
}
