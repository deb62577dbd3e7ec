#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "audio/cm108.hpp"
#include "support/pty.hpp"
#include "support/tempdir.hpp"

// A raw-mode pseudo-terminal stands in for the hidraw node: the device opens the slave by name,
// the reports it writes arrive unchanged at the master, and input reports written to the master
// reach the device unchanged.

namespace fs = std::filesystem;

namespace {

using testsupport::TempDir;
using testsupport::TRawPty;

std::string Bytes(std::initializer_list<int> aBytes) {
  std::string s;
  for (int b : aBytes) s.push_back(static_cast<char>(b));
  return s;
}

// An input report whose byte 0 holds the buttons.
std::string InReport(int aButtons) { return Bytes({aButtons, 0x11, 0x22, 0x33}); }
// The output report that drives one pin.
std::string OutReport(int aData, int aMask) { return Bytes({0, 0, aData, aMask, 0}); }

std::string SysText(int aCode) { return std::strerror(aCode); }

constexpr TKwaTick32 T = 500000;

// A device on the pseudo-terminal with its reports recorded.
struct Cm108Bench {
  TRawPty pty;
  std::unique_ptr<TVaqRadioIfcCm108> dev;
  std::vector<std::string> events;

  Cm108Bench() : Cm108Bench(std::string()) {}
  explicit Cm108Bench(const std::string& aName) {
    const UStr name = Utf8ToU(aName.empty() ? pty.SlaveName() : aName);
    dev = std::make_unique<TVaqRadioIfcCm108>(nullptr, name, name);
    dev->SetOnError([this](const UStr& t) { events.push_back("error: " + UToUtf8(t)); });
    dev->SetOnInfo([this](const UStr& t) { events.push_back("info: " + UToUtf8(t)); });
  }
  // A line on the wire, which must register.
  std::unique_ptr<TVaqRadioIfcLine> Line(TVaqIfcSignalType aSignal, const char16_t* aWire,
                                         TVaqWireInvertedMode aInv = wim_NORMAL) {
    int32_t index = -1;
    const TVaqIfcWireRegisterError r = dev->RegisterWire(VaqIfcSignalAccessMode[aSignal], aWire,
                                                         aInv, UStr(), UStr(), index);
    EXPECT_EQ(r, iwre_OK) << UToUtf8(aWire);
    return std::make_unique<TVaqRadioIfcLine>(aSignal, dev.get(), index);
  }
  std::vector<std::string> TakeEvents() { return std::exchange(events, {}); }
};

bool Read(TVaqRadioIfcLine& aLine, TKwaTick32 aTick = T) {
  bool v = false;
  EXPECT_EQ(aLine.GetLineValue(0, v, aTick), 0);
  return v;
}

}  // namespace

TEST(RadioIfcCm108, NamesAndWireTable) {
  TVaqRadioIfcCm108 dev(nullptr, u"/dev/hidraw7", u"/dev/hidraw7");
  EXPECT_EQ(dev.IfcType(), rit_CM108);
  EXPECT_EQ(dev.IfcTypeName(), u"CM108");
  EXPECT_EQ(dev.DeviceNameOpen(), u"/dev/hidraw7");
  EXPECT_EQ(dev.DeviceNameShow(), u"/dev/hidraw7");
  TVaqIfcWires wires;
  dev.GetWiresList(wires);
  const char16_t* names[] = {u"VOLUP", u"VOLDN", u"GPIO1", u"GPIO2", u"GPIO3", u"GPIO4"};
  ASSERT_EQ(wires.size(), 6u);
  for (size_t i = 0; i < wires.size(); ++i) {
    const auto index = static_cast<int32_t>(i);
    EXPECT_EQ(wires[i].WireName, names[i]);
    EXPECT_EQ(wires[i].RWFlag, i < 2 ? kVaqWireReadable : kVaqWireWritable);
    EXPECT_EQ(dev.GetWireActualName(index), names[i]);
    EXPECT_EQ(dev.GetWireAccessMode(index), i < 2 ? wam_READ : wam_WRITE);
  }
  TVaqIfcWires show;
  dev.GetWiresListShow(show);
  EXPECT_EQ(show.size(), wires.size());
  EXPECT_EQ(dev.GetErrorText(0), UStr());
  EXPECT_EQ(UToUtf8(dev.GetErrorText(EIO)), SysText(EIO));
  EXPECT_EQ(UToUtf8(dev.GetErrorText(kVaqCm108EndOfFile)), "Device is gone (end of file)");
  // Outside the table: nothing to name, nothing to call.
  EXPECT_EQ(dev.GetWireActualName(6), UStr());
  bool v = false;
  EXPECT_EQ(dev.SetWireValue(6, true), EINVAL);
  EXPECT_EQ(dev.SetWireValue(0, true), EINVAL);  // a button cannot be written
  EXPECT_EQ(dev.GetWireValue(2, 0, v), EINVAL);  // nor a pin read
}

TEST(RadioIfcCm108, RegisterWireOutcomes) {
  TVaqRadioIfcCm108 dev(nullptr, u"/dev/hidraw7", u"/dev/hidraw7");
  struct TCase {
    TVaqWireAccessMode mode;
    const char16_t* wire;
    TVaqWireInvertedMode inv;
    TVaqIfcWireRegisterError result;
    int32_t index;
  };
  const TCase cases[] = {
      {wam_WRITE, u"gpio2", wim_INVERTED, iwre_OK, 3},
      {wam_WRITE, u"GPIO2", wim_NORMAL, iwre_WireAlreadyUsed, -1},
      {wam_READ, u"GPIO2", wim_NORMAL, iwre_WireAlreadyUsed, -1},
      {wam_WRITE, u"XYZ", wim_NORMAL, iwre_WireNotFound, -1},
      {wam_WRITE, u" GPIO1", wim_NORMAL, iwre_WireNotFound, -1},
      {wam_WRITE, u"VOLUP", wim_NORMAL, iwre_WireAccessInvalid, -1},
      {wam_READ, u"GPIO1", wim_NORMAL, iwre_WireAccessInvalid, -1},
      {wam_READ, u"VolDn", wim_INVERTED, iwre_OK, 1},
      {wam_READ, u"VOLUP", wim_NORMAL, iwre_OK, 0},
      {wam_WRITE, u"GPIO4", wim_NORMAL, iwre_OK, 5},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(UToUtf8(c.wire));
    int32_t index = -1;
    EXPECT_EQ(dev.RegisterWire(c.mode, c.wire, c.inv, u"o1", u"o2", index), c.result);
    EXPECT_EQ(index, c.index);
  }
  EXPECT_EQ(dev.GetWireInvertedMode(3), wim_INVERTED);
  EXPECT_EQ(dev.GetWireInvertedMode(1), wim_INVERTED);
  EXPECT_EQ(dev.GetWireInvertedMode(0), wim_NORMAL);
  EXPECT_EQ(dev.GetWireInvertedMode(5), wim_NORMAL);
  EXPECT_EQ(TVaqRadioIfc::WireRegisterErrorText(iwre_WireNotFound),
            u"Wire not found on the device");
}

TEST(RadioIfcCm108, OutputReportsPerPin) {
  Cm108Bench b;
  auto gpio1 = b.Line(ist_LIGHT, u"GPIO1");
  auto gpio2 = b.Line(ist_CONNECT, u"gpio2");
  auto gpio3 = b.Line(ist_PTT, u"GPIO3");
  auto gpio4 = b.Line(ist_STATIC, u"GPIO4", wim_INVERTED);
  struct TCase {
    TVaqRadioIfcLine* line;
    bool value;
    std::string report;  // only the line's pin is in the mask: the other pins keep their state
  };
  const TCase cases[] = {
      {gpio3.get(), true, OutReport(0x04, 0x04)},  {gpio3.get(), false, OutReport(0x00, 0x04)},
      {gpio1.get(), true, OutReport(0x01, 0x01)},  {gpio2.get(), true, OutReport(0x02, 0x02)},
      {gpio2.get(), false, OutReport(0x00, 0x02)},
      // Inverted: on puts the pin low, off puts it high.
      {gpio4.get(), true, OutReport(0x00, 0x08)},  {gpio4.get(), false, OutReport(0x08, 0x08)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(UToUtf8(c.line->WireName()) + (c.value ? " on" : " off"));
    EXPECT_EQ(c.line->SetLineValue(c.value, T), 0);
    EXPECT_EQ(b.pty.Read(5), c.report);
  }
  EXPECT_EQ(b.pty.Read(1, 50), "");  // nothing more
  EXPECT_TRUE(b.events.empty());
}

TEST(RadioIfcCm108, InputReportsAndTheOneReadingLag) {
  Cm108Bench b;
  auto up = b.Line(ist_COS, u"VOLUP");
  auto down = b.Line(ist_COS, u"VOLDN", wim_INVERTED);
  // Nothing read yet: the last input byte is 0, so VOLDN inverted reads on.
  EXPECT_FALSE(Read(*up));
  EXPECT_TRUE(Read(*down));

  // Three reports read at once: the third one counts.
  b.pty.Write(InReport(0x00) + InReport(0x02) + InReport(0x01));
  EXPECT_TRUE(Read(*up));
  EXPECT_TRUE(Read(*down));  // bit 0x02 clear, inverted

  // One report into an empty buffer is taken at the next reading.
  b.pty.Write(InReport(0x02));
  EXPECT_TRUE(Read(*up));  // still the report before
  EXPECT_FALSE(Read(*up));
  EXPECT_FALSE(Read(*down));  // bit 0x02 set, inverted

  // A report split over two reads: its first half waits in the buffer; when the rest makes the
  // buffer exactly one report, that report again waits for the next reading.
  b.pty.Write(InReport(0x01) + InReport(0x03).substr(0, 2));
  EXPECT_TRUE(Read(*up));    // 6 bytes: the first report is taken, 2 bytes wait
  EXPECT_TRUE(Read(*down));  // 0x01: bit 0x02 clear
  b.pty.Write(InReport(0x03).substr(2));
  EXPECT_TRUE(Read(*down));   // exactly one report in the buffer: not yet taken
  EXPECT_FALSE(Read(*down));  // 0x03 now
  EXPECT_TRUE(Read(*up));
  EXPECT_TRUE(b.events.empty());
}

TEST(RadioIfcCm108, EndOfFileClosesForReopenAndTheWaitHolds) {
  // A regular file as the node: its bytes are read, then end of file. The line closes the device
  // for reopening, and nothing is tried again before 3000 ms have passed.
  TempDir dir;
  const std::string file = dir.Write("node", InReport(0x01) + InReport(0x00) + InReport(0x01));
  Cm108Bench b(file);
  auto up = b.Line(ist_COS, u"VOLUP");
  bool v = true;
  EXPECT_EQ(up->GetLineValue(0, v, T), kVaqCm108EndOfFile);
  EXPECT_FALSE(b.dev->IsActive());
  EXPECT_FALSE(b.dev->NodeOpened());
  EXPECT_EQ(b.TakeEvents(), std::vector<std::string>{"error: Getting value for wire VOLUP: " +
                                                     std::string("Device is gone (end of file)")});
  // Within the wait: off, no open, no report.
  for (TKwaTick32 tick : {T, T + 1000, T + 2999}) {
    v = true;
    EXPECT_EQ(up->GetLineValue(0, v, tick), 0);
    EXPECT_FALSE(v);
    b.dev->PingDeviceOK(tick);
    EXPECT_FALSE(b.dev->NodeOpened());
  }
  EXPECT_TRUE(b.events.empty());
  // After it: reopened (the node is read again from its start) and failing again the same way.
  EXPECT_EQ(up->GetLineValue(0, v, T + 3000), kVaqCm108EndOfFile);
  EXPECT_EQ(b.TakeEvents(), (std::vector<std::string>{
                                "info: Device is successfully reopened: " + file,
                                "error: Getting value for wire VOLUP: " +
                                    std::string("Device is gone (end of file)")}));
}

TEST(RadioIfcCm108, NodeThatAlwaysHasDataDoesNotHoldTheReading) {
  // "/dev/zero" never runs dry: the reading ends after its bounded number of reads.
  Cm108Bench b("/dev/zero");
  auto up = b.Line(ist_COS, u"VOLUP");
  auto down = b.Line(ist_COS, u"VOLDN", wim_INVERTED);
  EXPECT_FALSE(Read(*up));
  EXPECT_TRUE(Read(*down));
  EXPECT_TRUE(b.dev->IsActive());
  EXPECT_TRUE(b.events.empty());
}

TEST(RadioIfcCm108, VanishedNodeFailsWritesAndPings) {
  Cm108Bench b;
  auto ptt = b.Line(ist_PTT, u"GPIO3");
  EXPECT_EQ(ptt->SetLineValue(true, T), 0);
  EXPECT_EQ(b.pty.Read(5), OutReport(0x04, 0x04));
  b.pty.CloseMaster();
  // A write fails with the system's error and closes for reopening.
  EXPECT_EQ(ptt->SetLineValue(false, T + 10), EIO);
  EXPECT_FALSE(b.dev->IsActive());
  EXPECT_EQ(b.TakeEvents(),
            std::vector<std::string>{"error: Setting value for wire GPIO3: " + SysText(EIO)});
  // The node is gone: the reopen fails, once per wait.
  b.dev->PingDeviceOK(T + 3009);
  EXPECT_TRUE(b.events.empty());
  b.dev->PingDeviceOK(T + 3010);
  ASSERT_EQ(b.events.size(), 1u);
  EXPECT_EQ(b.TakeEvents()[0], "error: OPEN DEVICE: " + b.pty.SlaveName() + ": " +
                                   SysText(ENOENT));
  b.dev->PingDeviceOK(T + 6009);
  EXPECT_TRUE(b.events.empty());
}

TEST(RadioIfcCm108, PingRewritesTheLastReport) {
  Cm108Bench b;
  auto ptt = b.Line(ist_PTT, u"GPIO3");
  EXPECT_EQ(b.dev->DevicePing(), EBADF);  // closed
  b.dev->Open(T);
  ASSERT_TRUE(b.dev->IsActive());
  EXPECT_EQ(b.dev->DevicePing(), 0);  // nothing written yet: nothing to rewrite
  EXPECT_EQ(b.pty.Read(1, 50), "");
  EXPECT_EQ(ptt->SetLineValue(true, T), 0);
  EXPECT_EQ(b.pty.Read(5), OutReport(0x04, 0x04));
  b.dev->PingDeviceOK(T);
  EXPECT_EQ(b.pty.Read(5), OutReport(0x04, 0x04));
  // A node that went away is noticed by the ping.
  b.pty.CloseMaster();
  b.dev->PingDeviceOK(T + 1);
  EXPECT_FALSE(b.dev->IsActive());
  EXPECT_EQ(b.TakeEvents(), std::vector<std::string>{"error: " + SysText(EIO)});
  EXPECT_EQ(b.dev->DevicePing(), EBADF);
}

TEST(RadioIfcCm108, ReopenWritesTheSavedOutputs) {
  Cm108Bench b;
  auto ptt = b.Line(ist_PTT, u"GPIO3");
  auto light = b.Line(ist_LIGHT, u"GPIO1", wim_INVERTED);
  auto cos = b.Line(ist_COS, u"VOLUP");
  EXPECT_EQ(ptt->SetLineValue(true, T), 0);
  EXPECT_EQ(light->SetLineValue(false, T), 0);
  EXPECT_EQ(b.pty.Read(10), OutReport(0x04, 0x04) + OutReport(0x01, 0x01));
  b.dev->CloseForReopen(T);
  EXPECT_FALSE(b.dev->NodeOpened());
  EXPECT_EQ(ptt->SetLineValue(false, T + 2999), 0);  // remembered, not written
  EXPECT_EQ(b.pty.Read(1, 50), "");
  EXPECT_EQ(ptt->OpenLine(T + 3000), 0);
  // In line order: PTT's saved value (off by now), LIGHT's; the input writes nothing.
  EXPECT_EQ(b.pty.Read(10), OutReport(0x00, 0x04) + OutReport(0x01, 0x01));
  EXPECT_EQ(b.TakeEvents(), std::vector<std::string>{"info: Device is successfully reopened: " +
                                                     b.pty.SlaveName()});
}

TEST(RadioIfcCm108, FreeingTheDeviceClosesTheNode) {
  const auto descriptors = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  };
  Cm108Bench b;
  const auto before = descriptors();
  auto ptt = b.Line(ist_PTT, u"GPIO2");
  EXPECT_EQ(ptt->OpenLine(T), 0);
  ASSERT_TRUE(b.dev->NodeOpened());
  EXPECT_EQ(descriptors(), before + 1);
  ptt.reset();  // the last line: closed
  EXPECT_FALSE(b.dev->NodeOpened());
  EXPECT_EQ(descriptors(), before);
  ASSERT_EQ(b.dev->DeviceOpen(), 0);  // opened behind the state's back
  EXPECT_EQ(descriptors(), before + 1);
  b.dev.reset();  // closes it all the same
  EXPECT_EQ(descriptors(), before);
}
