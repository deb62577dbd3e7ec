// Link attributes: the configured extension word built by the switches, and the values read by
// other threads.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "vaq/linkattr.hpp"
#include "vaq/servers.hpp"

namespace {

using Step = std::function<void(TVaqLinkAttr&)>;

// A fresh object has no server, login info or charset list, a zero word and version, and an empty
// network name.
TEST(VaqLinkAttr, CreateIsEmpty) {
  TVaqLinkAttr a;
  EXPECT_EQ(a.Server(), nullptr);
  EXPECT_EQ(a.LoginInfo(), nullptr);
  EXPECT_EQ(a.CharsetsCodeList(), nullptr);
  EXPECT_EQ(a.ExtProtoFlagsCfg(), 0);
  EXPECT_EQ(a.ClientVersion.load(), 0);
  EXPECT_TRUE(a.attr_NetworkName().empty());
}

// Each case starts from a fresh object and applies its steps in order, so later switches can undo
// earlier ones.
TEST(VaqLinkAttr, SwitchSequencesGiveWord) {
  const Step diff = [](TVaqLinkAttr& a) { a.SetProtoListFormat(fplf_DIFF); };
  const Step count = [](TVaqLinkAttr& a) { a.SetProtoListFormat(fplf_COUNT); };
  const Step vaq = [](TVaqLinkAttr& a) { a.SetProtoListFormat(fplf_VAQ); };
  const Step unicode = [](TVaqLinkAttr& a) { a.SetProtoUnicode(true); };
  const Step noUnicode = [](TVaqLinkAttr& a) { a.SetProtoUnicode(false); };
  const Step ack = [](TVaqLinkAttr& a) { a.SetProtoSoundAck(true); };
  const Step shortFrames = [](TVaqLinkAttr& a) { a.Set_attr_ProtoShortFrames(true); };
  const Step noMessages = [](TVaqLinkAttr& a) { a.Set_attr_ProtoMessagesFromServer(false); };
  const Step messages = [](TVaqLinkAttr& a) { a.Set_attr_ProtoMessagesFromServer(true); };
  const Step speaker = [](TVaqLinkAttr& a) { a.Set_attr_ProtoSpeakerInfo(true); };
  const Step noSpeaker = [](TVaqLinkAttr& a) { a.Set_attr_ProtoSpeakerInfo(false); };
  const Step tempMute = [](TVaqLinkAttr& a) { a.Set_attr_ProtoTempMuteBlock(true); };
  const Step netChange = [](TVaqLinkAttr& a) { a.Set_attr_ProtoNetChangeInfo(true); };
  const Step noNetChange = [](TVaqLinkAttr& a) { a.Set_attr_ProtoNetChangeInfo(false); };
  const Step move = [](TVaqLinkAttr& a) { a.Set_attr_ProtoMoveClient(true); };

  struct Case {
    const char* name;
    std::vector<Step> steps;
    int32_t word;
  };
  // Bit values follow from the cases: DIFF 0x3, COUNT 0x2, VAQ 0, SoundAck 0x4, Unicode 0x8, short
  // frames 0x10, messages off 0x40, speaker info 0x880, temp mute 0x100, net change 0x200, move
  // 0x400. Together they give 0xFDF. Turning messages from server off sets 0x40, the reverse of
  // the other switches.
  const Case cases[] = {
      {"DIFF then Unicode", {diff, unicode}, 0xB},
      {"... then no messages from server", {diff, unicode, noMessages}, 0x4B},
      {"messages back on clears 0x40", {diff, unicode, noMessages, messages}, 0xB},
      {"speaker info sets two bits", {speaker}, 0x880},
      {"speaker info off clears both", {speaker, noSpeaker}, 0},
      {"every switch on",
       {diff, ack, unicode, shortFrames, noMessages, speaker, tempMute, netChange, move},
       0xFDF},
      {"list format replaces only bits 0-1", {diff, ack, count}, 0x6},
      {"list format VAQ clears bits 0-1", {diff, unicode, vaq}, 0x8},
      {"switching one off leaves the others", {diff, unicode, netChange, noUnicode, noNetChange}, 0x3},
  };
  for (const Case& c : cases) {
    TVaqLinkAttr a;
    for (const Step& s : c.steps) s(a);
    EXPECT_EQ(a.ExtProtoFlagsCfg(), c.word) << c.name;
  }
}

TEST(VaqLinkAttr, SpeakerInfoOffClearsCacheListSetAlone) {
  // CacheList (0x800) has no switch of its own; a word holding it alone still loses it.
  TVaqLinkAttr a;
  // Speaker on gives 0x880 and move adds 0x400, for 0xC80. Speaker off then removes both 0x80 and
  // 0x800.
  a.Set_attr_ProtoSpeakerInfo(true);
  a.Set_attr_ProtoMoveClient(true);
  a.Set_attr_ProtoSpeakerInfo(false);
  EXPECT_EQ(a.ExtProtoFlagsCfg(), 0x400);
}

TEST(VaqLinkAttr, ReferencesAndValuesAreShared) {
  TVaqLinkAttr a;
  TVaqServer server;
  TCharsetsCodeList list;
  // The getters return the very addresses given, so the attribute refers to these objects rather
  // than to copies.
  a.SetServer(&server);
  a.SetCharsetsCodeList(&list);
  a.Set_attr_NetworkName(u"NET1");
  EXPECT_EQ(a.Server(), &server);
  EXPECT_EQ(a.CharsetsCodeList(), &list);
  EXPECT_EQ(a.attr_NetworkName(), u"NET1");

  // Switches set from one thread while another sets other bits: no update is lost.
  std::thread t([&a] {
    // This thread touches only the temp-mute bit, the version and the name, while the main thread
    // changes bits 0-1. A read-modify-write that overwrote the other thread's bits would lose one
    // of them.
    for (int i = 0; i < 2000; ++i) {
      a.Set_attr_ProtoTempMuteBlock(i % 2 == 0);
      a.ClientVersion.store(2014004);
      (void)a.attr_NetworkName();
    }
    // Ending with the bit set makes its final value known however the two loops interleave.
    a.Set_attr_ProtoTempMuteBlock(true);
  });
  for (int i = 0; i < 2000; ++i) {
    // The last pass, i = 1999, is odd, so the final list format is COUNT.
    a.SetProtoListFormat(i % 2 == 0 ? fplf_DIFF : fplf_COUNT);
    a.Set_attr_NetworkName(i % 2 == 0 ? u"A" : u"B");
  }
  t.join();
  // Both threads' last values must be present: 0x100 from temp mute and COUNT in bits 0-1.
  EXPECT_EQ(a.ExtProtoFlagsCfg(), 0x100 | fplf_COUNT);
  EXPECT_EQ(a.ClientVersion.load(), 2014004);
}

}  // namespace
