/*
 * Exercises the four radio interface devices: a COM serial port, a VOX level threshold, FILE
 * presence and a CTRL channel carrier. It checks their wire tables, wire registration and
 * TVaqRadioIfcLine objects bound to a registered index. Each test builds a device, attaches
 * TReports to collect its error and info callbacks, and registers wires through Register. It then
 * drives lines with tick values that the device uses to time its reopen attempts. Serial tests
 * open a pseudo-terminal as a real port and install FakeGet/FakeSet through SetSerialLineOps, so
 * the modem bits live in gModemBits. The CTRL tests give each device its own TTestCarrier, whose
 * counters show which source was read or cleared.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "audio/radioifc.hpp"
#include "base/files.hpp"
#include "base/serial.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;

namespace {

using testsupport::TempDir;

// Opens a pseudo-terminal master. slaveName is filled only when posix_openpt, grantpt and unlockpt
// all succeed, so an empty name means no usable terminal; the tests assert on that before use.
struct TRadioPty {
  int master = -1;
  std::string slaveName;
  TRadioPty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) slaveName = ptsname(master);
  }
  // The master is closed only if it was opened, since -1 marks a failed posix_openpt.
  ~TRadioPty() {
    if (master >= 0) close(master);
  }
};

// Collects what a device reports.
struct TReports {
  std::vector<std::string> errors;
  std::vector<std::string> infos;
  // Installs callbacks capturing this, so each error or info text lands, converted to UTF-8, in
  // this object's vectors. Tests compare the exact texts and their counts.
  void Attach(TVaqRadioIfc& aDevice) {
    aDevice.SetOnError([this](const UStr& t) { errors.push_back(UToUtf8(t)); });
    aDevice.SetOnInfo([this](const UStr& t) { infos.push_back(UToUtf8(t)); });
  }
};

// Calls RegisterWire with empty trailing names. index is preset to -1 and returned as the device
// left it; the failure rows of RegisterWireOutcomes expect it to stay -1.
int32_t Register(TVaqRadioIfc& aDevice, TVaqWireAccessMode aMode, const char16_t* aWire,
                 TVaqWireInvertedMode aInv, TVaqIfcWireRegisterError& aResult) {
  int32_t index = -1;
  aResult = aDevice.RegisterWire(aMode, aWire, aInv, UStr(), UStr(), index);
  return index;
}

// ---- Modem stand-in (a pseudo-terminal has no modem lines) ----

uint32_t gModemBits = 0;
// Both line operations ignore the port and share gModemBits, so a test reads and sets the modem
// lines directly through that global. Each returns 0, so no modem call fails while these are
// installed.
int32_t FakeGet(TSerialPort, uint32_t& bits) {
  bits = gModemBits;
  return 0;
}
int32_t FakeSet(TSerialPort, uint32_t bits) {
  gModemBits = bits;
  return 0;
}
const TSerialLineOps kFakeOps{&FakeGet, &FakeSet};

// Installs kFakeOps for its lifetime and seeds gModemBits. The previous ops returned by
// SetSerialLineOps are put back on destruction, so later tests see the normal serial calls again.
struct TFakeModemScope {
  const TSerialLineOps* old;
  explicit TFakeModemScope(uint32_t aBits) : old(SetSerialLineOps(&kFakeOps)) {
    gModemBits = aBits;
  }
  ~TFakeModemScope() { SetSerialLineOps(old); }
};

// ---- Carrier source for the control device, standing in for the manager ----

class TTestCarrier : public TVaqChannelCarrierSource {
 public:
  explicit TTestCarrier(bool aOn = false) : channelCarrier(aOn) {}
  // Counts every read, which is why reads is mutable in this const method, so a test can prove
  // which source a device consulted.
  bool ChannelCarrier() const override {
    ++reads;
    return channelCarrier;
  }
  // Counts each clear and drops the carrier, so a test can see what ResetEmulatedSignal on a CTRL
  // line caused.
  void ClearChannelCarrier() override {
    ++clears;
    channelCarrier = false;
  }

  // Public so tests can switch the carrier directly between reads.
  bool channelCarrier;
  mutable int reads = 0;
  int clears = 0;
};

}  // namespace

// =============================================================================================
// COM

TEST(RadioIfcCom, NamesAndWireTable) {
  TVaqRadioIfcCom dev(nullptr, u"/dev/ttyQ9", u"/dev/ttyQ9");
  EXPECT_EQ(dev.IfcType(), rit_COM);
  EXPECT_EQ(UToUtf8(dev.IfcTypeName()), "COM");
  EXPECT_EQ(UToUtf8(dev.DeviceNameOpen()), "/dev/ttyQ9");
  EXPECT_EQ(UToUtf8(dev.DeviceNameShow()), "/dev/ttyQ9");
  TVaqIfcWires wires;
  dev.GetWiresList(wires);
  // The table order fixes the wire indexes. ST to DSR at 0 to 5 are read-only, and LE, DTR and RTS
  // at 6 to 8 are write-only. GetWireActualName and GetWireAccessMode answer by that same index.
  const char* names[] = {"ST", "SR", "CTS", "DCD", "RING", "DSR", "LE", "DTR", "RTS"};
  ASSERT_EQ(wires.size(), 9u);
  for (size_t i = 0; i < wires.size(); ++i) {
    EXPECT_EQ(UToUtf8(wires[i].WireName), names[i]);
    EXPECT_EQ(wires[i].RWFlag, i < 6 ? kVaqWireReadable : kVaqWireWritable);
    EXPECT_EQ(UToUtf8(dev.GetWireActualName(static_cast<int32_t>(i))), names[i]);
    EXPECT_EQ(dev.GetWireAccessMode(static_cast<int32_t>(i)), i < 6 ? wam_READ : wam_WRITE);
  }
  TVaqIfcWires show;
  dev.GetWiresListShow(show);
  ASSERT_EQ(show.size(), wires.size());
  // Code 0 has no error text.
  EXPECT_EQ(dev.GetErrorText(0), UStr());
}

TEST(RadioIfcCom, RegisterWireOutcomes) {
  TVaqRadioIfcCom dev(nullptr, u"x", u"x");
  struct Row {
    TVaqWireAccessMode mode;
    const char16_t* wire;
    TVaqIfcWireRegisterError result;
    int32_t index;
    const char* text;
  };
  // Rows run in order on one device, so each registration changes later outcomes. dtr matches DTR
  // regardless of case and takes index 7. The later read of DTR gets WireAlreadyUsed rather than
  // WireAccessInvalid, so the used check comes first. The refused write of dcd reserves nothing,
  // so the read of dcd then gets index 3. A leading space is not trimmed.
  const Row rows[] = {
      {wam_WRITE, u"dtr", iwre_OK, 7, "ok"},
      {wam_WRITE, u"XYZ", iwre_WireNotFound, -1, "Wire not found on the device"},
      {wam_READ, u"DTR", iwre_WireAlreadyUsed, -1, "Wire already used on the device"},
      {wam_READ, u"Rts", iwre_WireAccessInvalid, -1, "Invalid access to wire on the device"},
      {wam_WRITE, u"dcd", iwre_WireAccessInvalid, -1, "Invalid access to wire on the device"},
      {wam_READ, u"dcd", iwre_OK, 3, "ok"},
      {wam_READ, u"DCD", iwre_WireAlreadyUsed, -1, "Wire already used on the device"},
      {wam_READ, u"D\u0441D", iwre_WireNotFound, -1, "Wire not found on the device"},  // Cyrillic
      {wam_READ, u" CTS", iwre_WireNotFound, -1, "Wire not found on the device"},
  };
  // SCOPED_TRACE labels a failing row by its wire name. WireRegisterErrorText is checked for every
  // outcome, ok included.
  for (const Row& r : rows) {
    SCOPED_TRACE(UToUtf8(r.wire));
    TVaqIfcWireRegisterError result;
    const int32_t index = Register(dev, r.mode, r.wire, wim_NORMAL, result);
    EXPECT_EQ(result, r.result);
    EXPECT_EQ(index, r.index);
    EXPECT_EQ(UToUtf8(TVaqRadioIfc::WireRegisterErrorText(result)), r.text);
  }
}

TEST(RadioIfcCom, OpenOfMissingPortReportsSerialError) {
  TVaqRadioIfcCom dev(nullptr, u"/nonexistent-a7/ttyS77", u"/nonexistent-a7/ttyS77");
  TReports rep;
  rep.Attach(dev);
  // Open reports failure through IsActive, LastErrorCode and exactly one error callback. The text
  // is prefixed with OPEN DEVICE and the port name, and carries the errno and its strerror text.
  dev.Open(1000);
  EXPECT_FALSE(dev.IsActive());
  EXPECT_EQ(dev.LastErrorCode(), ENOENT);
  ASSERT_EQ(rep.errors.size(), 1u);
  EXPECT_EQ(rep.errors[0], std::string("OPEN DEVICE: /nonexistent-a7/ttyS77: Serial port error [") +
                               std::to_string(ENOENT) + "]: " + std::strerror(ENOENT));
}

TEST(RadioIfcCom, OpenOfNonTerminalFailsAndReleasesThePort) {
  TempDir dir;
  const UStr name = dir.u("plain");
  { std::ofstream(UToUtf8(name)) << "x"; }
  TVaqRadioIfcCom dev(nullptr, name, name);
  TReports rep;
  rep.Attach(dev);
  // A regular file is no terminal, so the open fails with ENOTTY. PortOpened is false afterwards,
  // so no descriptor is kept.
  dev.Open(1000);
  EXPECT_FALSE(dev.IsActive());
  EXPECT_EQ(dev.LastErrorCode(), ENOTTY);
  EXPECT_FALSE(dev.PortOpened());
}

TEST(RadioIfcCom, PtyOpensAndClosesWithTheDevice) {
  TRadioPty pty;
  ASSERT_FALSE(pty.slaveName.empty());
  const UStr name = Utf8ToU(pty.slaveName);
  auto dev = std::make_unique<TVaqRadioIfcCom>(nullptr, name, name);
  TReports rep;
  rep.Attach(*dev);
  // CheckOpen opens on demand and returns true once the port is open.
  EXPECT_TRUE(dev->CheckOpen(1000));
  EXPECT_TRUE(dev->PortOpened());
  EXPECT_TRUE(rep.errors.empty());
  dev->Close();
  EXPECT_FALSE(dev->PortOpened());
  // After a plain Close, CheckOpen reopens at the same tick 1000 without any wait.
  EXPECT_TRUE(dev->CheckOpen(1000));
  dev.reset();  // the destructor closes the opened port
}

// On a pseudo-terminal the modem-line calls fail: the line reports the serial error and the
// device is closed for reopening.
TEST(RadioIfcCom, WireErrorOnPtyClosesForReopen) {
  TRadioPty pty;
  ASSERT_FALSE(pty.slaveName.empty());
  const UStr name = Utf8ToU(pty.slaveName);
  TVaqRadioIfcCom dev(nullptr, name, name);
  TReports rep;
  rep.Attach(dev);
  TVaqIfcWireRegisterError r;
  const int32_t idx = Register(dev, wam_READ, u"DCD", wim_NORMAL, r);
  ASSERT_EQ(r, iwre_OK);
  // The line is built directly on the registered index. Reading it goes through the modem-line
  // getter, which a pseudo-terminal cannot serve.
  TVaqRadioIfcLine line(ist_COS, &dev, idx);
  bool v = true;
  // The read at tick 5000 fails, and GetLineValue returns the errno. The device closes, and its
  // reopen wait counts from 5000.
  const int32_t code = line.GetLineValue(0, v, 5000);
  ASSERT_NE(code, 0);
  EXPECT_FALSE(dev.IsActive());
  EXPECT_FALSE(dev.PortOpened());
  ASSERT_EQ(rep.errors.size(), 1u);
  EXPECT_EQ(rep.errors[0], "Getting value for wire DCD: Serial port error [" +
                               std::to_string(code) + "]: " + std::strerror(code));
  // Reopened no earlier than 3000 ms after the failure.
  EXPECT_FALSE(dev.CheckOpen(7999));
  // 8000 is the failure tick 5000 plus 3000, the first tick at which CheckOpen retries; 7999 is
  // one short.
  EXPECT_TRUE(dev.CheckOpen(8000));
}

TEST(RadioIfcCom, InvertedOutputAndInputsOnEmulatedModem) {
  TRadioPty pty;
  ASSERT_FALSE(pty.slaveName.empty());
  const UStr name = Utf8ToU(pty.slaveName);
  // Starts with RTS and DCD high, and DTR and DSR low.
  TFakeModemScope modem(kSerialLineRTS | kSerialLineDCD);
  TVaqRadioIfcCom dev(nullptr, name, name);
  TReports rep;
  rep.Attach(dev);
  TVaqIfcWireRegisterError r;
  const int32_t dtr = Register(dev, wam_WRITE, u"DTR", wim_INVERTED, r);
  ASSERT_EQ(r, iwre_OK);
  const int32_t dcd = Register(dev, wam_READ, u"DCD", wim_NORMAL, r);
  ASSERT_EQ(r, iwre_OK);
  const int32_t dsr = Register(dev, wam_READ, u"DSR", wim_INVERTED, r);
  ASSERT_EQ(r, iwre_OK);
  EXPECT_EQ(dev.GetWireInvertedMode(dtr), wim_INVERTED);
  EXPECT_EQ(dev.GetWireInvertedMode(dcd), wim_NORMAL);

  TVaqRadioIfcLine ptt(ist_PTT, &dev, dtr);
  TVaqRadioIfcLine cos(ist_COS, &dev, dcd);
  TVaqRadioIfcLine aux(ist_STATIC, &dev, dsr);

  EXPECT_EQ(ptt.SetLineValue(true, 100), 0);  // on lowers the inverted line
  EXPECT_EQ(gModemBits, kSerialLineRTS | kSerialLineDCD);
  EXPECT_EQ(ptt.SetLineValue(false, 100), 0);  // off raises it, RTS untouched
  // Only the DTR bit was added by the off write, so setting one wire keeps the other modem bits as
  // they were.
  EXPECT_EQ(gModemBits, kSerialLineRTS | kSerialLineDCD | kSerialLineDTR);

  bool v = false;
  EXPECT_EQ(cos.GetLineValue(0, v, 100), 0);
  // DCD is high and read normally, so the COS line reads on.
  EXPECT_TRUE(v);
  EXPECT_EQ(aux.GetLineValue(0, v, 100), 0);
  EXPECT_TRUE(v);  // DSR low, inverted
  // Now only DSR is high. DCD reads off, and the inverted DSR also reads off.
  gModemBits = kSerialLineDSR;
  EXPECT_EQ(cos.GetLineValue(0, v, 100), 0);
  EXPECT_FALSE(v);
  EXPECT_EQ(aux.GetLineValue(0, v, 100), 0);
  EXPECT_FALSE(v);
  // With the modem calls succeeding, DevicePing returns 0 and no error was reported along the way.
  EXPECT_EQ(dev.DevicePing(), 0);
  EXPECT_TRUE(rep.errors.empty());
}

TEST(RadioIfcCom, WireStaysReservedAfterItsLineIsFreed) {
  TVaqRadioIfcCom dev(nullptr, u"x", u"x");
  TVaqIfcWireRegisterError r;
  const int32_t idx = Register(dev, wam_WRITE, u"RTS", wim_NORMAL, r);
  ASSERT_EQ(r, iwre_OK);
  { TVaqRadioIfcLine line(ist_PTT, &dev, idx); }
  // Destroying the line does not release the registration, so RTS is still taken.
  Register(dev, wam_WRITE, u"RTS", wim_NORMAL, r);
  EXPECT_EQ(r, iwre_WireAlreadyUsed);
}

TEST(RadioIfcCom, IndexOutsideTheTableIsRefused) {
  TVaqRadioIfcCom dev(nullptr, u"x", u"x");
  bool v = true;
  // Index 9 is one past the nine-entry table, and -1 is below it.
  EXPECT_EQ(dev.SetWireValue(9, true), EINVAL);
  EXPECT_EQ(dev.SetWireValue(-1, true), EINVAL);
  EXPECT_EQ(dev.SetWireValue(2, true), EINVAL);  // CTS has no writer
  EXPECT_EQ(dev.GetWireValue(7, 0, v), EINVAL);  // DTR has no reader
  // A refused read leaves the caller's value untouched.
  EXPECT_TRUE(v);
  // An index outside the table gives an empty name.
  EXPECT_EQ(dev.GetWireActualName(42), UStr());
}

// =============================================================================================
// VOX

TEST(RadioIfcVOX, ThresholdParsing) {
  struct Row {
    const char16_t* text;
    bool valid;
    int32_t level;
  };
  // Leading blanks and a plus sign are accepted. A trailing character, a trailing blank, empty
  // text or a value past INT32_MAX is refused with level 0. -5 is refused yet keeps its parsed
  // level.
  const Row rows[] = {
      {u"300", true, 300},       {u"  \t300", true, 300}, {u"+7", true, 7},
      {u"0", true, 0},           {u"2147483647", true, 2147483647},
      {u"-5", false, -5},        {u"abc", false, 0},      {u"300x", false, 0},
      {u"300 ", false, 0},       {u"", false, 0},         {u"2147483648", false, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(UToUtf8(r.text));
    // The same text is passed for both names. DeviceOpen returns 0 for a valid threshold and 2 for
    // an invalid one.
    TVaqRadioIfcVOX dev(nullptr, r.text, r.text);
    EXPECT_EQ(dev.Valid(), r.valid);
    EXPECT_EQ(dev.Level(), r.level);
    EXPECT_EQ(dev.DeviceOpen(), r.valid ? 0 : 2);
  }
}

TEST(RadioIfcVOX, LevelAgainstThreshold) {
  TVaqRadioIfcVOX dev(nullptr, u"300", u"300");
  EXPECT_EQ(dev.IfcType(), rit_VOX);
  EXPECT_EQ(UToUtf8(dev.IfcTypeName()), "VOX");
  TVaqIfcWireRegisterError r;
  // Any wire name and inversion are accepted at index 0. The line still reports wim_NORMAL and the
  // name VOX.
  const int32_t idx = Register(dev, wam_READ, u"anything", wim_INVERTED, r);
  ASSERT_EQ(r, iwre_OK);
  ASSERT_EQ(idx, 0);
  TVaqRadioIfcLine cos(ist_COS, &dev, idx);
  // Generated levels: a ramp over the threshold and back, with injected ticks.
  const int32_t levels[] = {0, 150, 299, 300, 301, 32767, 0x7FFFFFFF, 299, -1};
  // A level reads on when it is at or above the threshold of 300. So 299 is off, 300 is on, and
  // the negative level -1 is off.
  const bool expect[] = {false, false, false, true, true, true, true, false, false};
  TKwaTick32 tick = 0xFFFFFF00u;  // crosses the tick wrap on the way
  // Ticks run 0xFFFFFF00, 0xFFFFFF64 and 0xFFFFFFC8. The fourth reading adds 300 and wraps to tick
  // 44.
  for (size_t i = 0; i < std::size(levels); ++i, tick += 100) {
    // v starts opposite to the expectation, so a call that left it unchanged fails the check.
    bool v = !expect[i];
    EXPECT_EQ(cos.GetLineValue(levels[i], v, tick), 0);
    EXPECT_EQ(v, expect[i]) << "level " << levels[i];
  }
  EXPECT_EQ(cos.WireInvertedMode(), wim_NORMAL);
  EXPECT_EQ(UToUtf8(cos.WireName()), "VOX");
}

TEST(RadioIfcVOX, InvalidThresholdNeverOpens) {
  for (const char16_t* text : {u"-5", u"abc"}) {
    TVaqRadioIfcVOX dev(nullptr, text, text);
    TReports rep;
    rep.Attach(dev);
    TVaqIfcWireRegisterError r;
    const int32_t idx = Register(dev, wam_READ, u"VOX", wim_NORMAL, r);
    TVaqRadioIfcLine cos(ist_COS, &dev, idx);
    // Ticks 10000, 13000 and 16000 are 3000 apart. Each read tries to open again, so three reads
    // give three errors.
    TKwaTick32 tick = 10000;
    for (int i = 0; i < 3; ++i, tick += 3000) {
      bool v = true;
      // Even a huge level reads off while the device cannot open, and the read itself still
      // returns 0.
      EXPECT_EQ(cos.GetLineValue(100000, v, tick), 0);
      EXPECT_FALSE(v);
    }
    EXPECT_FALSE(dev.IsActive());
    ASSERT_EQ(rep.errors.size(), 3u);
    // The error text uses the code 2 that DeviceOpen returns for a bad threshold.
    EXPECT_EQ(rep.errors[0],
              "OPEN DEVICE: " + UToUtf8(text) + ": " + UToUtf8(SysErrorText(2)));
  }
}

TEST(RadioIfcVOX, InputOnly) {
  TVaqRadioIfcVOX dev(nullptr, u"10", u"10");
  TVaqIfcWireRegisterError r;
  Register(dev, wam_WRITE, u"VOX", wim_NORMAL, r);
  // Writing is refused at registration, since the one wire is readable only.
  EXPECT_EQ(r, iwre_WireAccessInvalid);
  Register(dev, wam_READ, u"VOX", wim_NORMAL, r);
  EXPECT_EQ(r, iwre_OK);
  Register(dev, wam_READ, u"VOX", wim_NORMAL, r);
  EXPECT_EQ(r, iwre_OK);  // any number of lines
  // A direct write to the input returns 5.
  EXPECT_EQ(dev.SetWireValue(0, true), 5);
  TVaqIfcWires wires;
  dev.GetWiresList(wires);
  ASSERT_EQ(wires.size(), 1u);
  EXPECT_EQ(UToUtf8(wires[0].WireName), "VOX");
  EXPECT_EQ(wires[0].RWFlag, kVaqWireReadable);
}

// =============================================================================================
// FILE

TEST(RadioIfcFILE, NormalOutputCreatesAndDeletes) {
  TempDir dir;
  const UStr name = dir.u("ptt");
  const fs::path p = UToUtf8(name);
  TVaqRadioIfcFILE dev(nullptr, name, name);
  TReports rep;
  rep.Attach(dev);
  EXPECT_EQ(dev.IfcType(), rit_FILE);
  TVaqIfcWireRegisterError r;
  // The name given at registration is ignored; the line's wire name is the file path.
  const int32_t idx = Register(dev, wam_WRITE, u"ignored", wim_NORMAL, r);
  ASSERT_EQ(r, iwre_OK);
  TVaqRadioIfcLine ptt(ist_PTT, &dev, idx);
  EXPECT_EQ(UToUtf8(ptt.WireName()), p.string());
  // In normal mode, on creates the file and off deletes it.
  EXPECT_EQ(ptt.SetLineValue(true, 0), 0);
  EXPECT_TRUE(fs::exists(p));
  // An existing file is truncated when "on" is written again.
  { std::ofstream(p) << "content"; }
  EXPECT_EQ(ptt.SetLineValue(true, 0), 0);
  EXPECT_EQ(fs::file_size(p), 0u);
  EXPECT_EQ(ptt.SetLineValue(false, 0), 0);
  EXPECT_FALSE(fs::exists(p));
  EXPECT_EQ(ptt.SetLineValue(false, 0), 0);  // already missing: no error
  EXPECT_TRUE(rep.errors.empty());
  // Successful writes leave the device open.
  EXPECT_TRUE(dev.IsActive());
}

TEST(RadioIfcFILE, InvertedOutputFollowsTheDevice) {
  TempDir dir;
  const UStr name = dir.u("ptt_inv");
  const fs::path p = UToUtf8(name);
  auto dev = std::make_unique<TVaqRadioIfcFILE>(nullptr, name, name);
  TReports rep;
  rep.Attach(*dev);
  TVaqIfcWireRegisterError r;
  // An empty wire name is accepted.
  const int32_t idx = Register(*dev, wam_WRITE, u"", wim_INVERTED, r);
  ASSERT_EQ(r, iwre_OK);
  // unique_ptr lets the test destroy the line before the device, to observe the close that the
  // last line causes.
  auto ptt = std::make_unique<TVaqRadioIfcLine>(ist_PTT, dev.get(), idx);
  EXPECT_EQ(ptt->OpenLine(0), 0);
  EXPECT_TRUE(fs::exists(p));  // opening creates it: off
  // In inverted mode, on deletes the file and off recreates it.
  EXPECT_EQ(ptt->SetLineValue(true, 0), 0);
  EXPECT_FALSE(fs::exists(p));
  EXPECT_EQ(ptt->SetLineValue(false, 0), 0);
  EXPECT_TRUE(fs::exists(p));
  // Closing leaves the output released, whatever it was: the file exists (a missing file would
  // read keyed).
  EXPECT_EQ(ptt->SetLineValue(true, 0), 0);
  ASSERT_FALSE(fs::exists(p));
  EXPECT_EQ(ptt->CloseLine(0), 0);
  EXPECT_TRUE(fs::exists(p));
  EXPECT_EQ(ptt->SetLineValue(true, 0), 0);  // reopens and keys
  EXPECT_FALSE(fs::exists(p));
  ptt.reset();  // last line: the device closes, released
  EXPECT_TRUE(fs::exists(p));
  EXPECT_TRUE(rep.errors.empty());
}

TEST(RadioIfcFILE, InvertedOutputReadsReleasedAfterEveryClose) {
  // Another program reads the output as an input of inverted mode on the same file: after each
  // way the device can close it reads off.
  TempDir dir;
  const UStr name = dir.u("ptt_inv");
  TVaqRadioIfcFILE reader(nullptr, name, name);
  TVaqIfcWireRegisterError r;
  // A second device on the same path reads the file as an inverted input. A missing file reads
  // keyed, and a present one reads released.
  const int32_t rIdx = Register(reader, wam_READ, u"", wim_INVERTED, r);
  ASSERT_EQ(r, iwre_OK);
  auto keyed = [&] {
    bool v = false;
    EXPECT_EQ(reader.GetWireValue(rIdx, 0, v), 0);
    return v;
  };
  TVaqRadioIfcFILE dev(nullptr, name, name);
  TReports rep;
  rep.Attach(dev);
  const int32_t idx = Register(dev, wam_WRITE, u"", wim_INVERTED, r);
  ASSERT_EQ(r, iwre_OK);
  {
    TVaqRadioIfcLine ptt(ist_PTT, &dev, idx);
    ASSERT_EQ(ptt.SetLineValue(true, 0), 0);
    ASSERT_TRUE(keyed());
    // A plain Close releases the keyed output by recreating the file.
    dev.Close();
    EXPECT_FALSE(keyed());
    ASSERT_EQ(ptt.SetLineValue(true, 0), 0);
    ASSERT_TRUE(keyed());
    // CloseForReopen at tick 0 releases it too. The next set must come late enough for the device
    // to reopen, which tick 5000 is.
    dev.CloseForReopen(0);
    EXPECT_FALSE(keyed());
    ASSERT_EQ(ptt.SetLineValue(true, 5000), 0);  // reopened after the wait
    ASSERT_TRUE(keyed());
  }  // the last line leaves
  EXPECT_FALSE(keyed());
  EXPECT_TRUE(rep.errors.empty());
}

TEST(RadioIfcFILE, InputReadsExistence) {
  TempDir dir;
  struct Row {
    const char* what;
    TVaqWireInvertedMode inv;
    int kind;  // 0 none, 1 file, 2 directory, 3 dangling link
    bool expect;
  };
  const Row rows[] = {
      {"none", wim_NORMAL, 0, false},      {"file", wim_NORMAL, 1, true},
      {"dir", wim_NORMAL, 2, true},        {"dangling link", wim_NORMAL, 3, true},
      {"none inverted", wim_INVERTED, 0, true}, {"file inverted", wim_INVERTED, 1, false},
      {"dir inverted", wim_INVERTED, 2, false},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const UStr name = dir.u(("cos" + std::to_string(n++)).c_str());
    const fs::path p = UToUtf8(name);
    if (row.kind == 1) std::ofstream(p) << "";
    if (row.kind == 2) fs::create_directory(p);
    // The link points at a missing target, so only the link entry itself exists.
    if (row.kind == 3) fs::create_symlink(dir / "missing-target", p);
    TVaqRadioIfcFILE dev(nullptr, name, name);
    TVaqIfcWireRegisterError r;
    const int32_t idx = Register(dev, wam_READ, u"", row.inv, r);
    ASSERT_EQ(r, iwre_OK);
    TVaqRadioIfcLine cos(ist_COS, &dev, idx);
    bool v = !row.expect;
    EXPECT_EQ(cos.GetLineValue(0, v, 0), 0);
    // Existence is judged on the entry itself: a directory and a dangling link both count as
    // present.
    EXPECT_EQ(v, row.expect);
    EXPECT_EQ(dev.DevicePing(), 0);
    // symlink_status also sees the dangling link, so this compares raw entry existence after the
    // read with the row's setup.
    EXPECT_FALSE(fs::exists(fs::symlink_status(p)) != (row.kind != 0));  // reading changes nothing
  }
}

TEST(RadioIfcFILE, WriteErrorsKeepTheirText) {
  TempDir dir;
  // Creating under a missing directory.
  {
    const UStr name = dir.u("no-such-dir/ptt");
    TVaqRadioIfcFILE dev(nullptr, name, name);
    TVaqIfcWireRegisterError r;
    Register(dev, wam_WRITE, u"", wim_NORMAL, r);
    // SetWireValue returns -1 and keeps the text, which GetErrorText(-1) recovers; the errno
    // appears only inside that text.
    EXPECT_EQ(dev.SetWireValue(0, true), -1);
    const std::string text = "Error [" + std::to_string(ENOENT) + "] of creating file \"" +
                             UToUtf8(name) + "\": " + std::strerror(ENOENT);
    EXPECT_EQ(UToUtf8(dev.GetErrorText(-1)), text);
    EXPECT_EQ(dev.GetErrorText(0), UStr());
    // Through a line: reported, device closed for reopening.
    TReports rep;
    rep.Attach(dev);
    // Index 0 is the wire registered above. The line prefixes the device text with the wire name.
    TVaqRadioIfcLine ptt(ist_PTT, &dev, 0);
    EXPECT_EQ(ptt.SetLineValue(true, 0), -1);
    ASSERT_EQ(rep.errors.size(), 1u);
    EXPECT_EQ(rep.errors[0], "Setting value for wire " + UToUtf8(name) + ": " + text);
    // The failed set closes the device so it can be reopened later.
    EXPECT_FALSE(dev.IsActive());
  }
  // Deleting a directory of that name fails with the delete error.
  {
    const UStr name = dir.u("a-dir");
    fs::create_directory(UToUtf8(name));
    TVaqRadioIfcFILE dev(nullptr, name, name);
    TVaqIfcWireRegisterError r;
    Register(dev, wam_WRITE, u"", wim_NORMAL, r);
    // Off deletes the file, and deleting a directory fails with EISDIR.
    EXPECT_EQ(dev.SetWireValue(0, false), -1);
    EXPECT_EQ(UToUtf8(dev.GetErrorText(-1)),
              "Error [" + std::to_string(EISDIR) + "] of deleting file \"" + UToUtf8(name) +
                  "\": " + std::strerror(EISDIR));
  }
}

TEST(RadioIfcFILE, CloseThatCannotDeleteTheFileIsReported) {
  // A directory of that name cannot be deleted as the file: the output would stay set after the
  // close, so the close fails with the delete error instead of passing for done.
  TempDir dir;
  const UStr name = dir.u("a-dir");
  fs::create_directory(UToUtf8(name));
  TVaqRadioIfcFILE dev(nullptr, name, name);
  TReports rep;
  rep.Attach(dev);
  TVaqIfcWireRegisterError r;
  Register(dev, wam_WRITE, u"", wim_NORMAL, r);
  ASSERT_EQ(r, iwre_OK);
  const std::string text = "Error [" + std::to_string(EISDIR) + "] of deleting file \"" +
                           UToUtf8(name) + "\": " + std::strerror(EISDIR);
  // For a normal output, DeviceClose must delete the file to end released. With a directory in the
  // way it returns -1.
  EXPECT_EQ(dev.DeviceClose(), -1);
  EXPECT_EQ(UToUtf8(dev.GetErrorText(-1)), text);
  // Through the device's close: reported, and closed all the same.
  dev.Open(0);
  ASSERT_TRUE(dev.IsActive());
  // Close reports the delete error exactly once through the callback and still leaves the device
  // inactive.
  dev.Close();
  EXPECT_FALSE(dev.IsActive());
  EXPECT_EQ(rep.errors, std::vector<std::string>{text});
  // An input never deletes anything on close.
  TVaqRadioIfcFILE input(nullptr, name, name);
  Register(input, wam_READ, u"", wim_NORMAL, r);
  // DeviceClose of an input returns 0 even with the same directory present.
  EXPECT_EQ(input.DeviceClose(), 0);
}

TEST(RadioIfcFILE, OpenOfInvertedOutputThatCannotBeCreated) {
  TempDir dir;
  const UStr name = dir.u("missing/ptt");
  TVaqRadioIfcFILE dev(nullptr, name, name);
  TReports rep;
  rep.Attach(dev);
  TVaqIfcWireRegisterError r;
  Register(dev, wam_WRITE, u"", wim_INVERTED, r);
  // Opening an inverted output creates the file to start released, which fails under a missing
  // directory.
  dev.Open(0);
  EXPECT_FALSE(dev.IsActive());
  // LastErrorCode holds -1 here, and ENOENT is carried only in the text.
  EXPECT_EQ(dev.LastErrorCode(), -1);
  ASSERT_EQ(rep.errors.size(), 1u);
  EXPECT_EQ(rep.errors[0], "OPEN DEVICE: " + UToUtf8(name) + ": Error [" +
                               std::to_string(ENOENT) + "] of creating file \"" + UToUtf8(name) +
                               "\": " + std::strerror(ENOENT));
}

TEST(RadioIfcFILE, ResetPutsTheInputOff) {
  TempDir dir;
  // Normal: the file is deleted; a missing file is no error.
  {
    const UStr name = dir.u("cos");
    const fs::path p = UToUtf8(name);
    std::ofstream(p) << "";
    TVaqRadioIfcFILE dev(nullptr, name, name);
    TVaqIfcWireRegisterError r;
    TVaqRadioIfcLine cos(ist_COS, &dev, Register(dev, wam_READ, u"", wim_NORMAL, r));
    // Reset on a normal input deletes the file. The second call, on a missing file, records no
    // error.
    cos.ResetEmulatedSignal();
    EXPECT_FALSE(fs::exists(p));
    cos.ResetEmulatedSignal();
    EXPECT_EQ(dev.LastErrorCode(), 0);
    bool v = true;
    EXPECT_EQ(cos.GetLineValue(0, v, 0), 0);
    EXPECT_FALSE(v);
  }
  // Inverted: the file is created; an existing one is kept with its content.
  {
    const UStr name = dir.u("cos_inv");
    const fs::path p = UToUtf8(name);
    TVaqRadioIfcFILE dev(nullptr, name, name);
    TVaqIfcWireRegisterError r;
    TVaqRadioIfcLine cos(ist_COS, &dev, Register(dev, wam_READ, u"", wim_INVERTED, r));
    cos.ResetEmulatedSignal();
    EXPECT_TRUE(fs::exists(p));
    std::ofstream(p) << "kept";
    cos.ResetEmulatedSignal();
    EXPECT_EQ(dev.LastErrorCode(), 0);
    // 4 is the length of "kept", so the reset kept the existing file without truncating it.
    EXPECT_EQ(fs::file_size(p), 4u);
    bool v = true;
    EXPECT_EQ(cos.GetLineValue(0, v, 0), 0);
    EXPECT_FALSE(v);
  }
  // A failure is reported with its code and text.
  {
    const UStr name = dir.u("missing/cos_inv");
    TVaqRadioIfcFILE dev(nullptr, name, name);
    TReports rep;
    rep.Attach(dev);
    TVaqIfcWireRegisterError r;
    Register(dev, wam_READ, u"", wim_INVERTED, r);
    // Here the reset is called on the device directly, at tick 0.
    dev.ResetEmulatedSignal(0);
    // Unlike the open path, the reset failure stores the errno itself in LastErrorCode.
    EXPECT_EQ(dev.LastErrorCode(), ENOENT);
    const std::string text = "Error [" + std::to_string(ENOENT) + "] of creating file \"" +
                             UToUtf8(name) + "\": " + std::strerror(ENOENT);
    ASSERT_EQ(rep.errors.size(), 1u);
    EXPECT_EQ(rep.errors[0], text);
    EXPECT_EQ(UToUtf8(dev.GetErrorText(dev.LastErrorCode())), text);
  }
  // An output is left alone.
  {
    const UStr name = dir.u("ptt");
    const fs::path p = UToUtf8(name);
    std::ofstream(p) << "";
    TVaqRadioIfcFILE dev(nullptr, name, name);
    TVaqIfcWireRegisterError r;
    Register(dev, wam_WRITE, u"", wim_NORMAL, r);
    // Reset does not touch an output's file.
    dev.ResetEmulatedSignal(0);
    EXPECT_TRUE(fs::exists(p));
  }
}

TEST(RadioIfcFILE, OneLinePerDevice) {
  TVaqRadioIfcFILE dev(nullptr, u"/tmp/x", u"/tmp/x");
  TVaqIfcWireRegisterError r;
  // The single wire takes index 0 and accepts any name.
  EXPECT_EQ(Register(dev, wam_READ, u"", wim_NORMAL, r), 0);
  EXPECT_EQ(r, iwre_OK);
  { TVaqRadioIfcLine line(ist_COS, &dev, 0); }
  // Freeing the line leaves the one wire reserved.
  Register(dev, wam_READ, u"", wim_NORMAL, r);
  EXPECT_EQ(r, iwre_WireAlreadyUsed);
  TVaqIfcWires wires;
  dev.GetWiresList(wires);
  ASSERT_EQ(wires.size(), 1u);
  EXPECT_EQ(UToUtf8(wires[0].WireName), "FILE");
  // FILE is both readable and writable, and the access mode given at registration picks the role.
  EXPECT_EQ(wires[0].RWFlag, kVaqWireReadable | kVaqWireWritable);
}

// =============================================================================================
// CTRL

TEST(RadioIfcCTRL, ReadsTheChannelCarrier) {
  TTestCarrier carrier;
  // The device keeps a pointer to carrier, which is declared first so it outlives dev.
  TVaqRadioIfcCTRL dev(nullptr, u"ignored", u"ignored", &carrier);
  EXPECT_EQ(dev.IfcType(), rit_CTRL);
  // Every name reads CTRL, whatever names were given.
  EXPECT_EQ(UToUtf8(dev.DeviceNameCfg()), "CTRL");
  EXPECT_EQ(UToUtf8(dev.DeviceNameOpen()), "CTRL");
  EXPECT_EQ(UToUtf8(dev.DeviceNameShow()), "CTRL");
  TVaqIfcWireRegisterError r;
  const int32_t idx = Register(dev, wam_READ, u"x", wim_INVERTED, r);
  ASSERT_EQ(r, iwre_OK);
  TVaqRadioIfcLine cos(ist_COS, &dev, idx);
  // The requested inversion is dropped.
  EXPECT_EQ(cos.WireInvertedMode(), wim_NORMAL);
  EXPECT_EQ(UToUtf8(cos.WireName()), "CTRL");

  bool v = true;
  EXPECT_EQ(cos.GetLineValue(0, v, 0), 0);
  EXPECT_FALSE(v);
  carrier.channelCarrier = true;  // the channel switched it on
  // Each read asks the source again, and repeated reads of an on carrier keep reading on.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(cos.GetLineValue(0, v, 0), 0);
    EXPECT_TRUE(v);
  }
  carrier.channelCarrier = false;  // and off
  EXPECT_EQ(cos.GetLineValue(0, v, 0), 0);
  EXPECT_FALSE(v);
  carrier.channelCarrier = true;
  cos.ResetEmulatedSignal();  // the manager resets the COS line
  EXPECT_FALSE(carrier.channelCarrier);
  EXPECT_EQ(cos.GetLineValue(0, v, 0), 0);
  EXPECT_FALSE(v);
  // A write to this input device returns 0.
  EXPECT_EQ(dev.SetWireValue(0, true), 0);
  // Code 7 has no text on this device.
  EXPECT_EQ(dev.GetErrorText(7), UStr());
}

TEST(RadioIfcCTRL, OffWithoutCarrierSource) {
  TVaqRadioIfcCTRL dev(nullptr, u"", u"", nullptr);
  TVaqIfcWireRegisterError r;
  const int32_t idx = Register(dev, wam_READ, u"CTRL", wim_NORMAL, r);
  ASSERT_EQ(r, iwre_OK);
  TVaqRadioIfcLine cos(ist_COS, &dev, idx);
  bool v = true;
  EXPECT_EQ(cos.GetLineValue(0, v, 0), 0);
  // With no carrier source the line reads off.
  EXPECT_FALSE(v);
  cos.ResetEmulatedSignal();  // nothing to clear
  v = true;
  // A direct device read at index 0 also gives off without a source.
  EXPECT_EQ(dev.GetWireValue(0, 0, v), 0);
  EXPECT_FALSE(v);
}

// Each control device reads and clears only the carrier source it was created with: two devices
// (as two clients in one process would have) never see each other's carrier.
TEST(RadioIfcCTRL, TwoDevicesKeepTheirOwnCarrier) {
  TTestCarrier carrierA, carrierB;
  TVaqRadioIfcCTRL devA(nullptr, u"", u"", &carrierA);
  TVaqRadioIfcCTRL devB(nullptr, u"", u"", &carrierB);
  TVaqIfcWireRegisterError r;
  const int32_t idxA = Register(devA, wam_READ, u"CTRL", wim_NORMAL, r);
  ASSERT_EQ(r, iwre_OK);
  const int32_t idxB = Register(devB, wam_READ, u"CTRL", wim_NORMAL, r);
  ASSERT_EQ(r, iwre_OK);
  TVaqRadioIfcLine cosA(ist_COS, &devA, idxA);
  TVaqRadioIfcLine cosB(ist_COS, &devB, idxB);
  auto read = [](TVaqRadioIfcLine& aLine) {
    bool v = false;
    EXPECT_EQ(aLine.GetLineValue(0, v, 0), 0);
    return v;
  };

  carrierA.channelCarrier = true;
  EXPECT_TRUE(read(cosA));
  EXPECT_FALSE(read(cosB));
  EXPECT_EQ(carrierB.reads, 1);  // B asked its own source, not A's

  carrierB.channelCarrier = true;
  carrierA.channelCarrier = false;
  EXPECT_FALSE(read(cosA));
  EXPECT_TRUE(read(cosB));

  // Resetting B's line clears B's carrier only.
  carrierA.channelCarrier = true;
  cosB.ResetEmulatedSignal();
  EXPECT_FALSE(carrierB.channelCarrier);
  EXPECT_EQ(carrierB.clears, 1);
  EXPECT_TRUE(carrierA.channelCarrier);
  EXPECT_EQ(carrierA.clears, 0);
  // A still reads its own carrier, which B's reset left on.
  EXPECT_TRUE(read(cosA));
  EXPECT_FALSE(read(cosB));
}

TEST(RadioIfcCTRL, OneInputLine) {
  TVaqRadioIfcCTRL dev(nullptr, u"", u"", nullptr);
  TVaqIfcWireRegisterError r;
  Register(dev, wam_WRITE, u"CTRL", wim_NORMAL, r);
  // Writes are refused because the one wire is readable only.
  EXPECT_EQ(r, iwre_WireAccessInvalid);
  Register(dev, wam_READ, u"CTRL", wim_NORMAL, r);
  EXPECT_EQ(r, iwre_OK);
  { TVaqRadioIfcLine line(ist_COS, &dev, 0); }
  Register(dev, wam_READ, u"CTRL", wim_NORMAL, r);
  // After its line is freed, the one wire stays reserved.
  EXPECT_EQ(r, iwre_WireAlreadyUsed);
  TVaqIfcWires wires;
  dev.GetWiresList(wires);
  ASSERT_EQ(wires.size(), 1u);
  EXPECT_EQ(UToUtf8(wires[0].WireName), "CTRL");
  EXPECT_EQ(wires[0].RWFlag, kVaqWireReadable);
}
