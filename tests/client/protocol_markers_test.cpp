// The list and notice markers on a protocol object whose server end the test holds.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/charset.hpp"
#include "protocol_rig.hpp"
#include "vaq/extflags.hpp"
#include "vaq/scan.hpp"

using namespace protorig;

namespace {

// Copies the view into a UStr and converts it to UTF-8, so every check below compares plain
// std::string values.
std::string U8(UView s) { return UToUtf8(UStr(s)); }

// A TLV client line: status digits, client id (item 8) and callsign (item 2).
std::string TlvClient(const std::string& aStatus, const std::string& aId,
                      const std::string& aCallsign = "") {
  // The callsign item is appended even when it is empty, so every client line carries both items
  // after the two status digits.
  return aStatus + TlvItem('8', aId) + TlvItem('2', aCallsign);
}

// Builds a one-byte string from a marker value; the cast keeps bytes above 0x7F, such as 0x83, as
// their raw byte.
std::string M(uint8_t aMarker) { return std::string(1, static_cast<char>(aMarker)); }

// The TLV client-list marker with one entry per id ("c0", "c1", ...).
std::string TlvList(int aCount) {
  // Header first (marker, BE16(0), decimal count, newline), then one line per entry; TlvList(2),
  // for example, yields the count "2" followed by lines for c0 and c1, each with status "00".
  std::string s = M(0x83) + BE16(0) + std::to_string(aCount) + "\n";
  for (int i = 0; i < aCount; ++i) s += TlvClient("00", "c" + std::to_string(i)) + "\n";
  return s;
}

// The message of the exception that the marker raises, "" when none.
std::string MarkerError(TProtocolRig& aRig, const std::string& aBytes) {
  // Only EKwaBase is caught, so any other exception escapes and fails the test instead of being
  // read as a marker error.
  try {
    aRig.Marker(aBytes);
  } catch (const EKwaBase& e) {
    return U8(e.Message());
  }
  // An empty result means the marker raised nothing; the tables below use "" for "no error".
  return "";
}

// The client lists published through the ring, oldest first (the ring is emptied).
std::vector<TVaqClientsArrayRef> PublishedLists(TProtocolRig& aRig) {
  std::vector<TVaqClientsArrayRef> out;
  TVaqQueueFlatCmd cmd;
  // Drains every queued command and keeps only client-list snapshots, so a later call sees only
  // what was published after this one.
  while (aRig.Flat.GetCommand(cmd))
    if (cmd.CommandCode == QCMD_CLIENTSLIST) out.push_back(cmd.List.Clients);
  return out;
}

std::string Ids(const TVaqClientsArray& aList) {
  std::string s;
  // The result is comma-joined, so entries with empty ids still show up as empty fields: three
  // such entries give ",,".
  for (size_t i = 0; i < aList.size(); ++i) s += (i ? "," : "") + U8(aList[i].cr_ClientIdU);
  return s;
}

// The marker was read to its end: the next byte is taken as the next marker.
void ExpectNextMarkerRead(TProtocolRig& aRig) {
  // Events are cleared first so that only the keep-alive below is checked.
  aRig.ClearEvents();
  // If the previous marker had left bytes unread, this 0x00 would be read as part of them and no
  // OnKeepalive would follow.
  aRig.Marker(M(0x00));
  EXPECT_TRUE(aRig.HasEvent("OnKeepalive"));
}

}  // namespace

// ---- Client lists -------------------------------------------------------------------------------

TEST(ProtocolMarkersClients, EachFormatReplacesTheListAndPublishesIt) {
  struct TCase {
    const char* name;
    std::string bytes;
    size_t size;
    std::string ids;
  };
  // The count format "3\n" yields three entries with empty ids, which is why its expected ids are
  // ",,".
  const std::vector<TCase> cases = {
      {"tag", M(0x03) + BE16(7) + "2\n<ID>a</ID><ON>A</ON>\n<ID>b</ID>\n", 2, "a,b"},
      {"tlv", M(0x83) + BE16(7) + "2\n" + TlvClient("00", "a") + "\n" + TlvClient("80", "b") + "\n",
       2, "a,b"},
      {"count", M(0x82) + "3\n", 3, ",,"},
      {"tag, none", M(0x03) + BE16(0) + "0\n", 0, ""},
      {"tlv, none", M(0x83) + BE16(0) + "0\n", 0, ""},
      {"count, none", M(0x82) + "0\n", 0, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TProtocolRig rig;
    rig.LogIn(PROTO_STATE_IDLE);
    // Four entries first: the expected sizes of 2, 3 and 0 show that each marker replaces the list
    // rather than merging into it.
    rig.Marker(TlvList(4));  // an old list that each marker replaces whole
    (void)PublishedLists(rig);
    // Clears the events left by the old list, so the check below sees only those of the marker
    // under test.
    rig.ClearEvents();
    rig.Marker(c.bytes);
    const auto lists = PublishedLists(rig);
    // Exactly one snapshot per marker, however many entries it holds.
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(Ids(*lists[0]), c.ids);
    EXPECT_EQ(lists[0]->size(), c.size);
    EXPECT_EQ(rig.Events(), std::vector<std::string>{"OnClientsArray"});
    ExpectNextMarkerRead(rig);
  }
}

TEST(ProtocolMarkersClients, BadCountsAreErrorsOfTheMarker) {
  struct TCase {
    std::string bytes;
    std::string error;
  };
  // A count that is not a whole number ("two", empty, "x", "1a") gives one error; a parsed number
  // that is negative or too large gives another that quotes the number.
  const std::vector<TCase> cases = {
      {M(0x03) + BE16(0) + "two\n", "invalid number of lines at list of client"},
      {M(0x83) + BE16(0) + "\n", "invalid number of lines at list of client"},
      {M(0x82) + "x\n", "invalid number of lines at list of client"},
      {M(0x84) + BE16(0) + "1a\n", "invalid number of lines at list of client"},
      {M(0x82) + "-1\n", "number of lines out of range at list of client: -1"},
      {M(0x03) + BE16(0) + "-2\n", "number of lines out of range at list of client: -2"},
      // Far more clients than any list can address: refused before a list is sized by it.
      {M(0x82) + "2000000000\n", "number of lines out of range at list of client: 2000000000"},
      {M(0x84) + BE16(0) + "65536\n", "number of lines out of range at list of client: 65536"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Hex(c.bytes));
    TProtocolRig rig;
    rig.LogIn(PROTO_STATE_IDLE);
    EXPECT_EQ(MarkerError(rig, c.bytes), c.error);
    // A refused count must publish nothing.
    EXPECT_TRUE(PublishedLists(rig).empty());
  }
}

TEST(ProtocolMarkersClients, TlvLineErrorEndsTheMarker) {
  TProtocolRig rig;
  rig.LogIn(PROTO_STATE_IDLE);
  // The TLV client line "Z" cannot be parsed; its parse error surfaces as the error of the whole
  // marker.
  EXPECT_EQ(MarkerError(rig, M(0x83) + BE16(0) + "1\nZ\n"), "Data is too short");
}

// With Zadrot on, each tag-format list toggles the visible status between NotAvailable and
// Available, and from Absent it goes to NotAvailable.
TEST(ProtocolMarkersClients, ZadrotFlipsTheVisibleStatusAfterATagList) {
  TRigOptions o;
  o.Settings.Zadrot = true;
  TProtocolRig rig(o);
  rig.LogIn(PROTO_STATE_IDLE);
  rig.Marker(M(0x03) + BE16(0) + "0\n");
  EXPECT_EQ(rig.Proto->Values().f_VisibleStatus, vs_NotAvailable);
  rig.Marker(M(0x03) + BE16(0) + "0\n");
  EXPECT_EQ(rig.Proto->Values().f_VisibleStatus, vs_Available);
  rig.Proto->Values().f_VisibleStatus = vs_Absent;
  rig.Marker(M(0x03) + BE16(0) + "0\n");
  EXPECT_EQ(rig.Proto->Values().f_VisibleStatus, vs_NotAvailable);
  // Only the tag format flips.
  rig.Marker(TlvList(1));
  // The TLV list left the status at NotAvailable, as the previous step had set it.
  EXPECT_EQ(rig.Proto->Values().f_VisibleStatus, vs_NotAvailable);
}

TEST(ProtocolMarkersClients, FullRingSkipsOnlyTheSnapshot) {
  TRigOptions o;
  // A ring of one slot fills after the first snapshot, so the second publish finds no room.
  o.RingCapacity = 1;
  TProtocolRig rig(o);
  rig.LogIn(PROTO_STATE_IDLE);
  rig.Marker(TlvList(1));
  rig.Marker(TlvList(2));  // the ring is full: no snapshot, the list is still taken
  // Both markers still raise their event even though the second snapshot was dropped.
  EXPECT_EQ(rig.Events(), (std::vector<std::string>{"OnClientsArray", "OnClientsArray"}));
  const auto lists = PublishedLists(rig);
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(Ids(*lists[0]), "c0");
  // A change marker with zero lines republishes the stored list, showing that the second list was
  // taken despite the full ring.
  rig.Marker(M(0x84) + BE16(0) + "0\n");
  const auto after = PublishedLists(rig);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(Ids(*after[0]), "c0,c1");
}

// ---- Client list changes ------------------------------------------------------------------------

TEST(ProtocolMarkersDelta, LinesChangeTheList) {
  struct TCase {
    int base;  // entries c0.. before the change
    std::vector<std::string> lines;
    std::string ids;    // the published list when no error
    std::string error;  // the marker's error, or ""
  };
  // The TLV line inserted or assigned by the '+' and '=' cases.
  const std::string add = TlvClient("00", "new");
  // Each line is an index field, a command character ('*' status, '=' assign, '-' delete, '+'
  // insert) and its operand; lines apply in order, so with c0,c1 "0001+new" gives c0,new,c1 and
  // "0000=re" then gives re,new,c1.
  const std::vector<TCase> cases = {
      {5, {"0002*8C"}, "c0,c1,c2,c3,c4", ""},
      {5, {"0002*"}, "", "Unknown client list format: Wrong length: 0002*"},
      {5, {"0009=" + add}, "", "Unknown client list format: Wrong index: 0009=" + add},
      {5, {"0005*00"}, "", "Unknown client list format: Wrong index: 0005*00"},
      {2, {"0000-3"}, "", "Invalid delete count"},
      {5, {"0001-2"}, "c0,c3,c4", ""},
      {5, {"0001-x"}, "", "Unknown client list format: Wrong delete count: 0001-x"},
      {2, {"0001+" + add, "0000=" + TlvClient("00", "re")}, "re,new,c1", ""},
      {2, {"0002+" + add}, "c0,c1,new", ""},
      {2, {"0003+" + add}, "", "Invalid index"},
      {2, {"000"}, "", "Unknown client list format: Wrong length: 000"},
      {2, {"00g0*00"}, "", "Unknown client list format: Wrong index: 00g0*00"},
      {2, {"0000?00"}, "", "Unknown client list format: Wrong command: 0000?00"},
      {2, {"0000+"}, "", "Data is too short"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.lines[0]);
    TProtocolRig rig;
    rig.LogIn(PROTO_STATE_IDLE);
    rig.Marker(TlvList(c.base));
    (void)PublishedLists(rig);
    // The count header is the number of lines that follow, so multi-line cases need no
    // hand-written count.
    std::string bytes = M(0x84) + BE16(0) + std::to_string(c.lines.size()) + "\n";
    for (const std::string& l : c.lines) bytes += l + "\n";
    EXPECT_EQ(MarkerError(rig, bytes), c.error);
    const auto lists = PublishedLists(rig);
    // Any line error must leave nothing published; the remaining checks need a snapshot.
    if (!c.error.empty()) {
      EXPECT_TRUE(lists.empty());
      continue;
    }
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(Ids(*lists[0]), c.ids);
  }
}

TEST(ProtocolMarkersDelta, StatusDigitsUpdateTheEntry) {
  TProtocolRig rig;
  rig.LogIn(PROTO_STATE_IDLE);
  rig.Marker(TlvList(5));
  (void)PublishedLists(rig);
  // Index 2 gets status "8C"; index 3 gets "zz", which does not decode, yet the marker raises no
  // error.
  rig.Marker(M(0x84) + BE16(0) + "2\n0002*8C\n0003*zz\n");
  const auto lists = PublishedLists(rig);
  ASSERT_EQ(lists.size(), 1u);
  // Reads the entry at index 2, which is c2 in a list built as c0..c4.
  const TVaqClientRec& r = (*lists[0])[2];
  EXPECT_TRUE(r.cr_Muted);
  EXPECT_TRUE(r.cr_ListenOnly);
  EXPECT_EQ(r.cr_ClientType, clt_CROSSLINK);
  EXPECT_TRUE(r.cr_Unicode);
  EXPECT_EQ(r.cr_Status, vs_Available);
  // Digits that do not decode leave the entry as it was.
  EXPECT_FALSE((*lists[0])[3].cr_Muted);
  EXPECT_EQ(U8((*lists[0])[3].cr_ClientIdU), "c3");
}

TEST(ProtocolMarkersDelta, NegativeCountReadsNoLines) {
  TProtocolRig rig;
  rig.LogIn(PROTO_STATE_IDLE);
  rig.Marker(TlvList(2));
  (void)PublishedLists(rig);
  // A negative count is not refused here, unlike in the full list formats: no lines are read and
  // the unchanged list is republished.
  rig.Marker(M(0x84) + BE16(0) + "-4\n");
  const auto lists = PublishedLists(rig);
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(Ids(*lists[0]), "c0,c1");
  // Checks that none of the following bytes were read as change lines.
  ExpectNextMarkerRead(rig);
}

// ---- Own index ----------------------------------------------------------------------------------

TEST(ProtocolMarkersOwnIndex, TakesTheIdFromTheListAndAnswersReady) {
  TProtocolRig rig;
  rig.LogIn(PROTO_STATE_IDLE);
  rig.Marker(TlvList(3));
  // Drains what was written so far, so the check below sees only the reply to the own-index
  // marker.
  rig.Received();
  // Index 2 selects c1, the second entry, so the index counts from one.
  rig.Marker(M(0x01) + BE16(2));
  EXPECT_EQ(U8(rig.Proto->Values().f_FactClientIDFromServerU), "c1");
  // The writer receives the id that was taken.
  EXPECT_EQ(rig.Writer.Calls.back(), "id:c1");
  EXPECT_EQ(rig.Received(), "RX0\r\n");
  // Once the client has an id, it keeps it.
  rig.Marker(M(0x01) + BE16(1));
  EXPECT_EQ(U8(rig.Proto->Values().f_FactClientIDFromServerU), "c1");
}

TEST(ProtocolMarkersOwnIndex, IndexOutsideTheListLeavesTheIdEmpty) {
  TProtocolRig rig;
  rig.LogIn(PROTO_STATE_IDLE);
  rig.Marker(TlvList(2));
  // Zero, one past the last entry and the largest 16-bit value each leave the id empty.
  for (uint16_t v : {uint16_t(0), uint16_t(3), uint16_t(65535)}) {
    rig.Marker(M(0x01) + BE16(v));
    EXPECT_EQ(U8(rig.Proto->Values().f_FactClientIDFromServerU), "");
  }
  // The writer is still called, with an empty id.
  EXPECT_EQ(rig.Writer.Calls.back(), "id:");
}

// ---- Keep-alive and unknown markers -------------------------------------------------------------

TEST(ProtocolMarkersKeepAlive, EventByState) {
  // Keep-alive is accepted both during the login sequence and when idle.
  for (TVaqProtocolState s : {PROTO_STATE_LOGIN_SEQ, PROTO_STATE_IDLE}) {
    TProtocolRig rig;
    rig.LogIn(s);
    rig.Marker(M(0x00));
    EXPECT_EQ(rig.Events(), std::vector<std::string>{"OnKeepalive"});
  }
  TProtocolRig rig;
  // With VAQ_EXT_SOUND_ACK in the work flags, marker 0x89 is also taken as a keep-alive.
  rig.LogIn(PROTO_STATE_IDLE, VAQ_EXT_SOUND_ACK);
  rig.Marker(M(0x89));
  EXPECT_EQ(rig.Events(), std::vector<std::string>{"OnKeepalive"});
}

TEST(ProtocolMarkersUnknown, ConditionalMarkersNeedTheirWorkFlag) {
  struct TCase {
    uint8_t marker;
    uint32_t flags;
  };
  // Each conditional marker is refused without its work flag (0x91 also needs more than the
  // speaker-info flag); 0x0C and 0xFF are refused even with the flags set to 0xFFFF.
  for (const TCase& c : {TCase{0x89, 0}, TCase{0x91, VAQ_EXT_SPEAKER_INFO}, TCase{0x90, 0},
                         TCase{0x88, 0}, TCase{0x8A, 0}, TCase{0x8E, 0}, TCase{0x0C, 0xFFFF},
                         TCase{0xFF, 0xFFFF}}) {
    SCOPED_TRACE(int(c.marker));
    TProtocolRig rig;
    rig.LogIn(PROTO_STATE_IDLE, c.flags);
    // The error text and the event both give the marker value in decimal.
    EXPECT_EQ(MarkerError(rig, M(c.marker)), "Unknown marker: " + std::to_string(c.marker));
    EXPECT_EQ(rig.Events(), std::vector<std::string>{"OnUnknownMarker:" +
                                                     std::to_string(c.marker)});
  }
}

// ---- Networks -----------------------------------------------------------------------------------

TEST(ProtocolMarkersNetworks, LoginCompletesWithTheActualNetwork) {
  struct TCase {
    const char* given;   // NT of the login answer
    const char* wanted;  // the network asked for
    std::string list;
    const char* actual;
  };
  // With no NT given, the wanted name is matched case-insensitively ("Beta" finds "BETA"), and a
  // miss or an empty wish takes the first entry; a given NT wins over the list.
  const std::vector<TCase> cases = {
      {"", "Beta", "3\nalpha\nBETA\ngamma\n", "BETA"},
      {"", "delta", "2\nalpha\nbeta\n", "alpha"},
      {"", "", "1\nonly\n", "only"},
      {"Given", "beta", "2\nalpha\nbeta\n", "Given"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.actual);
    TProtocolRig rig;
    rig.LogIn(PROTO_STATE_LOGIN_SEQ);
    rig.Proto->Values().f_FactNetworkName = Utf8ToU(c.given);
    rig.Proto->Values().f_NetworkNameToConnect = Utf8ToU(c.wanted);
    // The network list follows the marker directly, with no BE16 field.
    rig.Marker(M(0x05) + c.list);
    EXPECT_EQ(U8(rig.Proto->Values().f_FactNetworkName), c.actual);
    // Login is complete in both the thread's state and the public one, and the events come in this
    // exact order.
    EXPECT_EQ(rig.Proto->StateInThread(), PROTO_STATE_IDLE);
    EXPECT_EQ(rig.Proto->State(), PROTO_STATE_IDLE);
    EXPECT_EQ(rig.Events(), (std::vector<std::string>{"OnNetworksArray", "OnLogged3",
                                                      "OnProtocolInitiated"}));
    EXPECT_TRUE(rig.Server.WasConnected());
    EXPECT_EQ(U8(rig.Server.NetworkName()), c.actual);
  }
}

TEST(ProtocolMarkersNetworks, UnicodeNamesFollowTheWorkFlag) {
  TProtocolRig rig;
  rig.LogIn(PROTO_STATE_LOGIN_SEQ, VAQ_EXT_UTF8);
  // The account charset is ISO-8859-1, but with VAQ_EXT_UTF8 the name is still read as UTF-8, so
  // the two bytes C3 A4 become the single character U+00E4.
  rig.Proto->Converter().SetCharsetName(u"ISO-8859-1");
  rig.Marker(M(0x05) + "1\nNetz-\xC3\xA4\n");
  EXPECT_EQ(rig.Proto->Values().f_FactNetworkName, u"Netz-\u00E4");
}

TEST(ProtocolMarkersNetworks, BadCounts) {
  struct TCase {
    std::string count;
    std::string error;
  };
  // Zero and negative counts both report an empty list; text is quoted as received; 70000 is out
  // of range.
  const std::vector<TCase> cases = {
      {"0", "Invalid server response: networks: \"empty network list\""},
      {"-3", "Invalid server response: networks: \"empty network list\""},
      {"n", "Invalid server response: networks: \"n\""},
      {"70000", "number of lines out of range at list of networks: 70000"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.count);
    TProtocolRig rig;
    rig.LogIn(PROTO_STATE_LOGIN_SEQ);
    EXPECT_EQ(MarkerError(rig, M(0x05) + c.count + "\n"), c.error);
    // A refused list must not finish the login.
    EXPECT_NE(rig.Proto->StateInThread(), PROTO_STATE_IDLE);
    EXPECT_FALSE(rig.HasEvent("OnLogged3"));
  }
}

TEST(ProtocolMarkersNetworks, InASessionOnlyTheMoveEndsWithNetChanged) {
  TProtocolRig rig;
  rig.LogIn(PROTO_STATE_IDLE, VAQ_EXT_NET_CHANGE_INFO);
  // Outside login, a network list alone fires only its own event.
  rig.Marker(M(0x05) + "1\nalpha\n");
  EXPECT_EQ(rig.Events(), std::vector<std::string>{"OnNetworksArray"});
  rig.ClearEvents();
  // A network-change answer naming beta; the next list is what completes the move.
  rig.Marker(M(0x90) + "<SEF>512</SEF><AL>OK</AL><NT>beta</NT>\n");
  rig.Marker(M(0x05) + "2\nalpha\nbeta\n");
  // OnNetChanged follows only the list that comes after the change answer, and the fact name
  // becomes beta.
  EXPECT_EQ(rig.Events(), (std::vector<std::string>{"OnNetworksArray", "OnNetChanged"}));
  EXPECT_EQ(U8(rig.Proto->Values().f_FactNetworkName), "beta");
  rig.ClearEvents();
  // The move is reported once: a further list fires only OnNetworksArray.
  rig.Marker(M(0x05) + "1\nbeta\n");
  EXPECT_EQ(rig.Events(), std::vector<std::string>{"OnNetworksArray"});
  EXPECT_EQ(rig.Proto->StateInThread(), PROTO_STATE_IDLE);
}

// ---- Network change -----------------------------------------------------------------------------

TEST(ProtocolMarkersNetChange, VoiceFrameFollowsTheConfirmedFlags) {
  TProtocolRig rig;
  rig.LogIn(PROTO_STATE_IDLE, VAQ_EXT_NET_CHANGE_INFO | VAQ_EXT_SHORT_FRAMES);
  // Starts from the voice byte '8', which the short-frame flag keeps.
  rig.Proto->Values().f_VoiceCommandByte = '8';
  // The new network confirms no short frames: five-block lines from now on.
  rig.Marker(M(0x90) + "<SEF>512</SEF><AL>ADMIN</AL><ID>me</ID>\n");
  // SEF replaces the work flags outright, so the short-frame flag is dropped and the voice byte
  // falls to '1'.
  EXPECT_EQ(rig.Proto->Values().f_ExtProtoFlagsWork, VAQ_EXT_NET_CHANGE_INFO);
  EXPECT_EQ(rig.Proto->Values().f_VoiceCommandByte, '1');
  // AL sets the privilege and ID sets the client id from the same answer.
  EXPECT_EQ(rig.Proto->Values().f_Privilege, clpr_ADMIN);
  EXPECT_EQ(U8(rig.Proto->Values().f_FactClientIDFromServerU), "me");
  // Short frames confirmed again.
  rig.Marker(M(0x90) + "<SEF>528</SEF><AL>OK</AL>\n");
  EXPECT_EQ(rig.Proto->Values().f_VoiceCommandByte, '8');
  // An answer without SEF keeps the flags and so their frame size.
  rig.Marker(M(0x90) + "<AL>OK</AL>\n");
  // 528 is the value of the previous SEF, kept because this answer has none.
  EXPECT_EQ(rig.Proto->Values().f_ExtProtoFlagsWork, 528u);
  EXPECT_EQ(rig.Proto->Values().f_VoiceCommandByte, '8');
}

TEST(ProtocolMarkersNetChange, RefusalsAndMissingAccessLevelAreErrors) {
  struct TCase {
    std::string line;
    std::string error;
  };
  // A missing AL tag and a BLOCK access level are both refused.
  const std::vector<TCase> cases = {
      {"<SEF>512</SEF>", "Invalid server response: No access level tag: \"<SEF>512</SEF>\""},
      {"<AL>BLOCK</AL>", "ACCOUNT IS BLOCKED"},
  };
  for (const TCase& c : cases) {
    TProtocolRig rig;
    rig.LogIn(PROTO_STATE_IDLE, VAQ_EXT_NET_CHANGE_INFO);
    // rfind at position 0 is a prefix test, so the actual message may carry more text after the
    // expected part.
    EXPECT_EQ(MarkerError(rig, M(0x90) + c.line + "\n").rfind(c.error, 0), 0u) << c.line;
  }
}

// ---- Other lists --------------------------------------------------------------------------------

TEST(ProtocolMarkersLists, EachListFiresItsEventAndReadsToItsEnd) {
  struct TCase {
    uint8_t marker;
    std::string payload;
    const char* event;
  };
  // A TLV block line: status "10", then an id item and an admin item.
  const std::string tlvBlock = "10" + TlvItem('8', "id") + TlvItem('A', "adm");
  // Each list is given in both its tag and its TLV form; the mode list "2\n1\n0\n" holds two mode
  // lines after its count.
  const std::vector<TCase> cases = {
      {0x06, "1\n<ID>a</ID><ON>A</ON>\n", "OnAdminsArray"},
      {0x88, "1\n10" + TlvItem('8', "a") + "\n", "OnAdminsArray"},
      {0x07, "2\n<ID>a@x</ID>\n<ID>b@x</ID><AI>1</AI>\n", "OnRightsArray"},
      {0x8B, "1\n00" + TlvItem('0', "a@x") + "\n", "OnRightsArray"},
      {0x08, "1\n<ID>x</ID><RT>5</RT>\n", "OnBlocksArray"},
      {0x86, "1\n" + tlvBlock + "\n", "OnBlocksArray"},
      {0x09, "0\n", "OnMutesArray"},
      {0x87, "1\n" + tlvBlock + "\n", "OnMutesArray"},
      {0x0A, "2\n1\n0\n", "OnModesArray"},
      {0x0A, "1\n1\n", "OnModesArray"},
      {0x0B, "2\nfirst\nsecond\n", "OnNoticesArray"},
      {0x8A, "1\n\xC3\xA4\n", "OnNoticesArray"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(int(c.marker));
    TProtocolRig rig;
    // VAQ_EXT_UTF8 is set so that the conditional TLV markers are accepted rather than reported as
    // unknown.
    rig.LogIn(PROTO_STATE_IDLE, VAQ_EXT_UTF8);
    rig.Marker(M(c.marker) + c.payload);
    EXPECT_EQ(rig.Events(), std::vector<std::string>{c.event});
    ExpectNextMarkerRead(rig);
  }
}

TEST(ProtocolMarkersLists, CountAndLineErrors) {
  struct TCase {
    uint8_t marker;
    std::string payload;
    std::string error;
  };
  // The error texts are matched exactly as the protocol emits them, including the wording each
  // list uses.
  const std::vector<TCase> cases = {
      {0x06, "x\n", "invalid number of lines at list of bans"},
      {0x88, "x\n", "invalid number of lines at list of admins"},
      {0x07, "x\n", "invalid number of lines at access list"},
      {0x8B, "\n", "invalid number of lines at access list"},
      {0x08, "x\n", "invalid number of lines at list of bans"},
      {0x87, "x\n", "invalid number of lines at list of bans"},
      {0x0A, "x\n", "invalid number of lines at access mode"},
      {0x0A, "2\n1\nyes\n", "invalid access mode(s)"},
      {0x0B, "x\n", "Invalid server response: notices: \"x\""},
      {0x09, "-1\n", "number of lines out of range at list of bans: -1"},
      {0x0A, "-1\n", "number of lines out of range at access mode: -1"},
      {0x86, "65536\n", "number of lines out of range at list of bans: 65536"},
      {0x0B, "-1\n", "number of lines out of range at list of notices: -1"},
      {0x86, "1\n10\x01\n", "wrong length"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(int(c.marker));
    TProtocolRig rig;
    rig.LogIn(PROTO_STATE_IDLE, VAQ_EXT_UTF8);
    const std::string error = MarkerError(rig, M(c.marker) + c.payload);
    // Compared as a prefix, so longer messages such as "wrong length" plus detail still match.
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
    // A failed list fires no event.
    EXPECT_TRUE(rig.Events().empty());
  }
}

// ---- Text messages ------------------------------------------------------------------------------

TEST(ProtocolMarkersMessages, CountSenderTextsAndFlag) {
  struct TCase {
    const char* name;
    uint8_t marker;
    std::string payload;
    bool message;
    std::string sender;
    std::vector<std::string> lines;
    bool priv;
  };
  // The count includes the sender and flag lines: 2 is sender plus flag with no text, and 4 is
  // sender, two text lines and the flag; a count of 1 or less, or text, gives no message and no
  // error.
  const std::vector<TCase> cases = {
      // Count 1: nothing more is read; the next byte is a marker.
      {"count 1", 0x04, "1\n", false, "", {}, false},
      {"count 0", 0x04, "0\n", false, "", {}, false},
      {"count -5", 0x04, "-5\n", false, "", {}, false},
      {"count text", 0x04, "two\n", false, "", {}, false},
      {"count 2", 0x04, "2\nc1\nA\n", true, "c1", {}, false},
      {"public", 0x04, "4\nc2\nhello\nthere\nA\n", true, "c2", {"hello", "there"}, false},
      {"private", 0x04, "3\nx9\nhi\nP\n", true, "x9", {"hi"}, true},
      // The account charset (ISO-8859-1 here) for 0x04, UTF-8 for 0x85.
      {"ansi", 0x04, "3\nc0\nGr\xFC\xDF" "e\nA\n", true, "c0", {"Gr\u00FC\u00DF" "e"}, false},
      {"utf8", 0x85, "3\nc0\nGr\xC3\xBC\xC3\x9F" "e\nA\n", true, "c0", {"Gr\u00FC\u00DF" "e"},
       false},
      // A bad flag line drops the message and nothing else.
      {"flag X", 0x04, "3\nc0\nhi\nX\n", false, "", {}, false},
      {"flag lower", 0x04, "2\nc0\np\n", false, "", {}, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TProtocolRig rig;
    rig.LogIn(PROTO_STATE_IDLE);
    // The account charset, used for the 0x04 case "ansi".
    rig.Proto->Converter().SetCharsetName(u"ISO-8859-1");
    rig.Marker(TlvList(3));
    rig.ClearEvents();
    rig.Marker(M(c.marker) + c.payload);
    // GetMessage hands the message over; null means none was queued.
    std::unique_ptr<TVaqMessage> m = rig.Proto->GetMessage();
    EXPECT_EQ(m != nullptr, c.message);
    EXPECT_EQ(rig.HasEvent("OnMessageFromServer"), c.message);
    // Even a dropped message must have been read to its end.
    ExpectNextMarkerRead(rig);
    EXPECT_EQ(rig.Proto->StateInThread(), PROTO_STATE_IDLE);
    if (!m) continue;
    EXPECT_EQ(m->Source(), fms_In);
    EXPECT_EQ(U8(m->ClientFromRec.cr_ClientIdU), c.sender);
    ASSERT_EQ(m->Count(), static_cast<int32_t>(c.lines.size()));
    for (size_t i = 0; i < c.lines.size(); ++i)
      EXPECT_EQ(U8(m->getLine(static_cast<int32_t>(i))), c.lines[i]);
    EXPECT_EQ(m->PrivateMessage, c.priv);
    EXPECT_FALSE(m->AutoReplyEnabled);  // no auto-reply configured
  }
}

TEST(ProtocolMarkersMessages, SenderRecordFromTheListOrTheMessengerInfo) {
  TProtocolRig rig;
  rig.LogIn(PROTO_STATE_IDLE);
  // Sender c0 is in the list with callsign CALL, so the message's sender record comes from that
  // entry.
  rig.Marker(M(0x83) + BE16(0) + "1\n" + TlvClient("00", "c0", "CALL") + "\n");
  rig.Marker(M(0x04) + "2\nc0\nA\n");
  auto m = rig.Proto->GetMessage();
  ASSERT_TRUE(m);
  EXPECT_EQ(U8(m->ClientFromRec.cr_CallsignOpname), "CALL");

  // Without a list (format COUNT) the messenger info names the sender.
  TProtocolRig rig2;
  // With fplf_COUNT there is no list to look the sender up in, so the record holds only the id
  // from the message, zz.
  rig2.LogIn(PROTO_STATE_IDLE, fplf_COUNT | VAQ_EXT_SPEAKER_INFO);
  rig2.Marker(M(0x04) + "2\nzz\nA\n");
  m = rig2.Proto->GetMessage();
  ASSERT_TRUE(m);
  EXPECT_EQ(U8(m->ClientFromRec.cr_ClientIdU), "zz");
  // After messenger info arrives, it supplies the whole sender record, including its id mm in
  // place of zz.
  rig2.Marker(M(0x8F) + TlvClient("00", "mm", "MSGR") + "\n");
  rig2.Marker(M(0x04) + "2\nzz\nA\n");
  m = rig2.Proto->GetMessage();
  ASSERT_TRUE(m);
  EXPECT_EQ(U8(m->ClientFromRec.cr_CallsignOpname), "MSGR");
  EXPECT_EQ(U8(m->ClientFromRec.cr_ClientIdU), "mm");
}

TEST(ProtocolMarkersMessages, PrivateMessagesAskTheLoopLockerWhenAutoRepliesAreOn) {
  TRigOptions o;
  o.Settings.PrivateAutoResponse = u"I am away";
  o.Settings.LoopProtection = true;
  TProtocolRig rig(o);
  rig.LogIn(PROTO_STATE_IDLE);
  // Returns whether the received message was cleared for an auto-reply; a missing message counts
  // as false.
  auto receive = [&](const std::string& aPayload) {
    rig.Marker(M(0x04) + aPayload);
    auto m = rig.Proto->GetMessage();
    EXPECT_TRUE(m);
    return m && m->AutoReplyEnabled;
  };
  // First private message from c1: the loop locker allows the reply.
  EXPECT_TRUE(receive("3\nc1\nhello\nP\n"));
  EXPECT_FALSE(receive("3\nc1\nhello\nP\n"));  // the same pair within the protection time
  // A different sender is allowed within the same period.
  EXPECT_TRUE(receive("3\nc2\nhello\nP\n"));
  EXPECT_FALSE(receive("3\nc3\nhello\nA\n"));  // public: not asked
  rig.Tick += 61000;                            // past the protection time
  // After the tick moves on by 61000, the pair c1 is allowed again.
  EXPECT_TRUE(receive("3\nc1\nhello\nP\n"));
}

TEST(ProtocolMarkersMessages, CutOffMessageIsDroppedAndThePeerLossShows) {
  TProtocolRig rig;
  rig.LogIn(PROTO_STATE_IDLE);
  // The count promises four lines, but only the sender and one text line are sent before the
  // close.
  rig.Send(M(0x04) + "4\nc1\nhello\n");
  rig.CloseServerSide();
  // Gives the protocol the current tick before it reads directly.
  rig.Proto->SetLoopTick(rig.Tick);
  // Waits up to about 200 ms for the sent bytes to become readable, so the read below sees the
  // partial message rather than nothing.
  for (int i = 0; i < 200 && rig.Proto->Connection().CanReadBytes() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The short read must not throw; the message is dropped instead.
  EXPECT_NO_THROW(rig.Proto->ReadMarker());
  EXPECT_FALSE(rig.Proto->GetMessage());
  EXPECT_FALSE(rig.HasEvent("OnMessageFromServer"));
  // The lost connection is there for the loop to see at once.
  EXPECT_FALSE(rig.Proto->Connection().Connected());
}

TEST(ProtocolMarkersMessages, HugeCountIsAnErrorOfTheMarker) {
  TProtocolRig rig;
  rig.LogIn(PROTO_STATE_IDLE);
  // A count this large is refused before any line is read.
  EXPECT_EQ(MarkerError(rig, M(0x04) + "2000000\n"),
            "number of lines out of range at text message: 2000000");
}

// ---- Speaker, messenger and the client cache ----------------------------------------------------

TEST(ProtocolMarkersCache, Table) {
  struct TCase {
    std::vector<std::string> markers;  // sent in order; the last one's error is checked
    std::string error;
    std::vector<std::string> events;
  };
  const std::string set5 = M(0x91) + "05" + TlvClient("00", "s5", "FIVE") + "\n";
  // The index is two hex characters: with 32 entries "1F" is in range but unset, while "20", "zz",
  // "8120" and an empty index are out of range.
  const std::vector<TCase> cases = {
      {{M(0x91) + "20" + TlvClient("00", "x") + "\n"}, "Cache index is out of cache range", {}},
      {{M(0x92) + "1F\n"}, "Cache value is not set", {}},
      {{M(0x93) + "zz\n"}, "Cache index is out of cache range", {}},
      {{M(0x92) + "8120\n"}, "Cache index is out of cache range", {}},
      {{M(0x92) + "\n"}, "Cache index is out of cache range", {}},
      {{set5, M(0x92) + "05\n"}, "", {"OnCacheSet:5:s5", "OnCacheSpeaker:5"}},
      {{set5, M(0x93) + "05\n"}, "", {"OnCacheSet:5:s5", "OnCacheMessenger:5"}},
      {{M(0x91) + "05Z\n"}, "Data is too short", {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Hex(c.markers.back()));
    TProtocolRig rig;
    rig.LogIn(PROTO_STATE_IDLE, VAQ_EXT_NET_CHANGE_INFO | VAQ_EXT_CACHE_LIST);
    // Turns on the OnCache events that the expected event lists rely on.
    rig.Proto->SetLogCache(true);
    // The answer of a network change gives a new cache of 32 entries.
    rig.Marker(M(0x90) + "<SEF>2560</SEF><AL>OK</AL>\n");
    // Every marker but the last is sent normally; only the last one's error is checked, while the
    // events of all of them are compared.
    for (size_t i = 0; i + 1 < c.markers.size(); ++i) rig.Marker(c.markers[i]);
    EXPECT_EQ(MarkerError(rig, c.markers.back()), c.error);
    EXPECT_EQ(rig.Events(), c.events);
  }
}

TEST(ProtocolMarkersCache, SpeakerFollowsItsEntryAndMessagesNameIt) {
  TProtocolRig rig;
  rig.LogIn(PROTO_STATE_IDLE, fplf_NOLIST | VAQ_EXT_NET_CHANGE_INFO | VAQ_EXT_CACHE_LIST);
  // This network-change answer creates the cache; fplf_NOLIST means no client list supplies sender
  // records.
  rig.Marker(M(0x90) + "<SEF>2561</SEF><AL>OK</AL>\n");
  rig.Marker(M(0x91) + "03" + TlvClient("00", "m3", "OLD") + "\n");
  // Entry 3 becomes the current messenger.
  rig.Marker(M(0x93) + "03\n");
  // A new value for the entry of the last messenger refreshes the messenger.
  rig.Marker(M(0x91) + "03" + TlvClient("00", "m3", "NEW") + "\n");
  rig.Marker(M(0x04) + "2\nm3\nA\n");
  auto m = rig.Proto->GetMessage();
  ASSERT_TRUE(m);
  // The message's sender record is the refreshed entry 3, not the value it had when it was
  // selected.
  EXPECT_EQ(U8(m->ClientFromRec.cr_CallsignOpname), "NEW");
  // Without LogCache no cache events.
  EXPECT_FALSE(rig.HasEvent("OnCache"));
  // A network change gives an empty cache again.
  rig.Marker(M(0x90) + "<SEF>2561</SEF><AL>OK</AL>\n");
  EXPECT_EQ(MarkerError(rig, M(0x93) + "03\n"), "Cache value is not set");
}

TEST(ProtocolMarkersInfo, SpeakerAndMessengerInfoWithLogCounters) {
  TProtocolRig rig;
  rig.LogIn(PROTO_STATE_IDLE, VAQ_EXT_SPEAKER_INFO);
  std::vector<uint32_t> counters;
  // Handlers are set after LogIn, so only the infos below reach them.
  rig.Proto->Events.OnSpeakerInfo = [&](const TVaqClientRec& r) {
    counters.push_back(r.cr_CacheCounter);
  };
  rig.Proto->Events.OnMessengerInfo = [&](const TVaqClientRec& r) {
    counters.push_back(r.cr_CacheCounter);
  };
  // With LogCache off this speaker info fires no handler.
  rig.Marker(M(0x8E) + TlvClient("00", "s1") + "\n");  // LogCache off: no event
  rig.Proto->SetLogCache(true);
  rig.Marker(M(0x8E) + TlvClient("00", "s1") + "\n");
  rig.Marker(M(0x8F) + TlvClient("00", "m1") + "\n");
  // The speaker info gets counter 1 and the messenger info 2, so both kinds draw from one
  // sequence.
  EXPECT_EQ(counters, (std::vector<uint32_t>{1, 2}));
  // A TLV line that cannot be parsed makes the info marker fail.
  EXPECT_EQ(MarkerError(rig, M(0x8E) + "Q\n"), "Data is too short");
}
