#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "audio/cm108.hpp"
#include "audio/radiopool.hpp"
#include "base/sortedlist.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;

namespace {

using testsupport::TempDir;

// The message of what the call raises as EKwaBase; "(nothing raised)" when it returns.
template <typename F>
std::string RaisedText(F&& aCall) {
  try {
    aCall();
  } catch (const EKwaBase& e) {
    return UToUtf8(e.Message());
  }
  return "(nothing raised)";
}

class TTestCarrier : public TVaqChannelCarrierSource {
 public:
  bool ChannelCarrier() const override { return on; }
  void ClearChannelCarrier() override { on = false; }
  bool on = false;
};

// One line text, first through the parser, then through the factory into the one pool that all rows
// share, so that the later rows meet the devices and wires of the earlier ones. Device names
// that are files are never opened here: registration does not touch the device.
struct TSpecRow {
  TVaqIfcSignalType signal;
  const char16_t* text;
  // Parser: the message it raises, or the fields it gives.
  const char* raised;  // nullptr: parsed
  TVaqRadioIfcType type;
  const char16_t* device;
  const char16_t* wire;
  TVaqWireInvertedMode inverted;
  const char16_t* option1;
  const char16_t* option2;
  // Factory (for parsed line texts): the error text, or nullptr for a line with this wire name.
  const char* lineError;
  const char16_t* lineWire;
  int devicesAfter;  // devices in the pool after the row
};

constexpr TVaqWireInvertedMode N = wim_NORMAL;
constexpr TVaqWireInvertedMode I = wim_INVERTED;

// clang-format off
const TSpecRow kSpecRows[] = {
  // Whole-text errors quote the whole text.
  {ist_PTT, u"COM", "Invalid radio interface configuration: \"COM\"",
   rit_UNKNOWN, u"", u"", N, u"", u"", nullptr, u"", 0},
  {ist_PTT, u"COM:", "Invalid radio interface configuration: \"COM:\"",
   rit_UNKNOWN, u"", u"", N, u"", u"", nullptr, u"", 0},
  {ist_PTT, u"", "Invalid radio interface configuration: \"\"",
   rit_UNKNOWN, u"", u"", N, u"", u"", nullptr, u"", 0},
  // Type errors quote the type field.
  {ist_PTT, u"XYZ:1", "Invalid radio interface type: \"XYZ\"",
   rit_UNKNOWN, u"", u"", N, u"", u"", nullptr, u"", 0},
  {ist_PTT, u"UNKNOWN:1", "Invalid radio interface type: \"UNKNOWN\"",
   rit_UNKNOWN, u"", u"", N, u"", u"", nullptr, u"", 0},
  {ist_PTT, u":/dev/x", "Invalid radio interface type: \"\"",
   rit_UNKNOWN, u"", u"", N, u"", u"", nullptr, u"", 0},
  // Wire-mode errors quote the trimmed field as written.
  {ist_PTT, u"FILE:/v/y::yes", "Invalid wire mode: \"yes\"",
   rit_UNKNOWN, u"", u"", N, u"", u"", nullptr, u"", 0},
  {ist_PTT, u"FILE:/v/y:: Yes ", "Invalid wire mode: \"Yes\"",
   rit_UNKNOWN, u"", u"", N, u"", u"", nullptr, u"", 0},

  // Type and wire upper-cased, both case-insensitive; two lines share one serial device.
  {ist_PTT, u"COM:/dev/vaqS1:RTS", nullptr, rit_COM, u"/dev/vaqS1", u"RTS", N, u"", u"",
   nullptr, u"RTS", 1},
  {ist_LIGHT, u"com:/dev/vaqS1:dtr", nullptr, rit_COM, u"/dev/vaqS1", u"dtr", N, u"", u"",
   nullptr, u"DTR", 1},
  {ist_CONNECT, u"COM:/dev/vaqS1:RTS", nullptr, rit_COM, u"/dev/vaqS1", u"RTS", N, u"", u"",
   "WRITE: wire \"COM:/dev/vaqS1:RTS:NORMAL\": Wire already used on the device", u"", 1},
  // An output wire for COS: no line; the device stays in the pool.
  {ist_COS, u"COM:COM1:DTR", nullptr, rit_COM, u"COM1", u"DTR", N, u"", u"",
   "READ: wire \"COM:COM1:DTR:NORMAL\": Invalid access to wire on the device", u"", 2},
  // Device names are paths: another case is another device.
  {ist_PTT, u"COM:com1:DTR", nullptr, rit_COM, u"com1", u"DTR", N, u"", u"", nullptr, u"DTR", 3},
  {ist_PTT, u"COM:COM1:XYZ", nullptr, rit_COM, u"COM1", u"XYZ", N, u"", u"",
   "WRITE: wire \"COM:COM1:XYZ:NORMAL\": Wire not found on the device", u"", 3},
  // An empty device between separators is present.
  {ist_PTT, u"COM::DTR", nullptr, rit_COM, u"", u"DTR", N, u"", u"", nullptr, u"DTR", 4},
  // Fields are trimmed; fields after the sixth are ignored; options reach nothing.
  {ist_COS, u" com : /dev/vaqS2 : cts : 1 : o1 : o2 : extra", nullptr,
   rit_COM, u"/dev/vaqS2", u"cts", I, u"o1", u"o2", nullptr, u"CTS", 5},

  // Inverted modes: numbers (non-zero inverted) and prefixes of INVERTED / NORMAL.
  {ist_PTT, u"FILE:/v/i::i", nullptr, rit_FILE, u"/v/i", u"", I, u"", u"", nullptr, u"/v/i", 6},
  {ist_PTT, u"FILE:/v/inv::inv", nullptr, rit_FILE, u"/v/inv", u"", I, u"", u"",
   nullptr, u"/v/inv", 7},
  {ist_PTT, u"FILE:/v/1::1", nullptr, rit_FILE, u"/v/1", u"", I, u"", u"", nullptr, u"/v/1", 8},
  {ist_PTT, u"FILE:/v/m1::-1", nullptr, rit_FILE, u"/v/m1", u"", I, u"", u"", nullptr, u"/v/m1", 9},
  {ist_PTT, u"FILE:/v/INV:x: INVERTED ", nullptr, rit_FILE, u"/v/INV", u"x", I, u"", u"",
   nullptr, u"/v/INV", 10},
  {ist_PTT, u"FILE:/v/n::n", nullptr, rit_FILE, u"/v/n", u"", N, u"", u"", nullptr, u"/v/n", 11},
  {ist_PTT, u"FILE:/v/0::0", nullptr, rit_FILE, u"/v/0", u"", N, u"", u"", nullptr, u"/v/0", 12},
  {ist_PTT, u"FILE:/v/e::", nullptr, rit_FILE, u"/v/e", u"", N, u"", u"", nullptr, u"/v/e", 13},
  {ist_PTT, u"FILE:/v/e2:::", nullptr, rit_FILE, u"/v/e2", u"", N, u"", u"", nullptr, u"/v/e2", 14},
  {ist_PTT, u"FILE:/v/m", nullptr, rit_FILE, u"/v/m", u"", N, u"", u"", nullptr, u"/v/m", 15},
  // Files differing in case are two files, so two devices.
  {ist_COS, u"FILE:/v/Cos", nullptr, rit_FILE, u"/v/Cos", u"", N, u"", u"", nullptr, u"/v/Cos", 16},
  {ist_COS, u"FILE:/v/cos", nullptr, rit_FILE, u"/v/cos", u"", N, u"", u"", nullptr, u"/v/cos", 17},
  {ist_COS, u"file:/v/cos", nullptr, rit_FILE, u"/v/cos", u"", N, u"", u"",
   "READ: wire \"FILE:/v/cos::NORMAL\": Wire already used on the device", u"", 17},
  // Escapes: a backslash takes the next character literally, also in the type.
  {ist_PTT, u"FILE:a\\:b", nullptr, rit_FILE, u"a:b", u"", N, u"", u"", nullptr, u"a:b", 18},
  {ist_PTT, u"FILE:C\\:\\\\radio\\\\cos.flag", nullptr,
   rit_FILE, u"C:\\radio\\cos.flag", u"", N, u"", u"", nullptr, u"C:\\radio\\cos.flag", 19},
  {ist_PTT, u"F\\ILE:/v/esc\\\\", nullptr, rit_FILE, u"/v/esc\\", u"", N, u"", u"",
   nullptr, u"/v/esc\\", 20},

  // VOX: any number of input lines on one threshold; no output.
  {ist_COS, u"VOX:300", nullptr, rit_VOX, u"300", u"", N, u"", u"", nullptr, u"VOX", 21},
  {ist_COS, u"vox:300", nullptr, rit_VOX, u"300", u"", N, u"", u"", nullptr, u"VOX", 21},
  {ist_PTT, u"VOX:300", nullptr, rit_VOX, u"300", u"", N, u"", u"",
   "WRITE: wire \"VOX:300::NORMAL\": Invalid access to wire on the device", u"", 21},

  // CTRL is stored under its own name: a second line finds it again (no second device, no
  // duplicate error) and is refused as a second user of its one wire.
  {ist_COS, u"CTRL:-", nullptr, rit_CTRL, u"-", u"", N, u"", u"", nullptr, u"CTRL", 22},
  {ist_COS, u"CTRL:-", nullptr, rit_CTRL, u"-", u"", N, u"", u"",
   "READ: wire \"CTRL:-::NORMAL\": Wire already used on the device", u"", 22},
  {ist_COS, u"ctrl:other", nullptr, rit_CTRL, u"other", u"", N, u"", u"",
   "READ: wire \"CTRL:other::NORMAL\": Wire already used on the device", u"", 22},
  {ist_PTT, u"CTRL:-", nullptr, rit_CTRL, u"-", u"", N, u"", u"",
   "WRITE: wire \"CTRL:-::NORMAL\": Invalid access to wire on the device", u"", 22},

  // CM108: pins are outputs, buttons inputs.
  {ist_PTT, u"CM108:/dev/vaqH0:gpio3", nullptr, rit_CM108, u"/dev/vaqH0", u"gpio3", N, u"", u"",
   nullptr, u"GPIO3", 23},
  {ist_COS, u"cm108:/dev/vaqH0:VOLDN:INVERTED", nullptr,
   rit_CM108, u"/dev/vaqH0", u"VOLDN", I, u"", u"", nullptr, u"VOLDN", 23},
  {ist_LIGHT, u"CM108:/dev/vaqH0:VOLUP", nullptr, rit_CM108, u"/dev/vaqH0", u"VOLUP", N, u"", u"",
   "WRITE: wire \"CM108:/dev/vaqH0:VOLUP:NORMAL\": Invalid access to wire on the device", u"", 23},
  {ist_STATIC, u"CM108:/dev/vaqH0:GPIO3:inv", nullptr,
   rit_CM108, u"/dev/vaqH0", u"GPIO3", I, u"", u"",
   "WRITE: wire \"CM108:/dev/vaqH0:GPIO3:INVERTED\": Wire already used on the device", u"", 23},
  {ist_STATIC, u"CM108:/dev/vaqH0:XYZ", nullptr, rit_CM108, u"/dev/vaqH0", u"XYZ", N, u"", u"",
   "WRITE: wire \"CM108:/dev/vaqH0:XYZ:NORMAL\": Wire not found on the device", u"", 23},
  {ist_STATIC, u"CM108:/dev/vaqh0:GPIO3", nullptr, rit_CM108, u"/dev/vaqh0", u"GPIO3", N, u"", u"",
   nullptr, u"GPIO3", 24},
};
// clang-format on

}  // namespace

TEST(RadioIfcSpec, ParserAndFactoryTable) {
  TVaqRadioIfcPool pool;
  TTestCarrier carrier;
  std::vector<std::unique_ptr<TVaqRadioIfcLine>> lines;
  for (const TSpecRow& row : kSpecRows) {
    SCOPED_TRACE(UToUtf8(row.text));
    // Parser.
    TVaqRadioIfcType type = rit_UNKNOWN;
    UStr device = u"unset", option1 = u"unset", option2 = u"unset";
    TVaqWireName wire = u"unset";
    TVaqWireInvertedMode inverted = wim_INVERTED;
    const std::string raised = RaisedText(
        [&] { ParseRadioIfcSpec(row.text, type, device, wire, inverted, option1, option2); });
    if (row.raised != nullptr) {
      EXPECT_EQ(raised, row.raised);
      // The factory raises the same, and nothing reaches the pool.
      UStr error = u"untouched";
      const int before = pool.Count();
      EXPECT_EQ(RaisedText([&] {
                  (void)CreateRadioIfcLine(nullptr, &carrier, row.signal, row.text, error, {},
                                           {}, pool);
                }),
                row.raised);
      EXPECT_EQ(error, u"untouched");
      EXPECT_EQ(pool.Count(), before);
      continue;
    }
    ASSERT_EQ(raised, "(nothing raised)");
    EXPECT_EQ(type, row.type);
    EXPECT_EQ(device, row.device);
    EXPECT_EQ(wire, row.wire);
    EXPECT_EQ(inverted, row.inverted);
    EXPECT_EQ(option1, row.option1);
    EXPECT_EQ(option2, row.option2);

    // Factory.
    UStr error = u"stale";
    std::unique_ptr<TVaqRadioIfcLine> line =
        CreateRadioIfcLine(nullptr, &carrier, row.signal, row.text, error, {}, {}, pool);
    if (row.lineError != nullptr) {
      EXPECT_EQ(line, nullptr);
      EXPECT_EQ(UToUtf8(error), row.lineError);
    } else {
      ASSERT_NE(line, nullptr);
      EXPECT_TRUE(error.empty());
      EXPECT_EQ(line->Signal(), row.signal);
      EXPECT_EQ(line->IfcType(), row.type);
      EXPECT_EQ(line->WireName(), row.lineWire);
      EXPECT_EQ(line->WireInvertedMode(), row.type == rit_VOX ? wim_NORMAL : row.inverted);
      EXPECT_EQ(line->DeviceNameCfg(), row.type == rit_CTRL ? u"CTRL" : UStr(row.device));
      // The line sits on the device that the pool holds for its line text.
      TVaqRadioIfc* pooled = pool.FindInterface(row.type, line->DeviceNameOpen());
      ASSERT_NE(pooled, nullptr);
      EXPECT_EQ(pooled->DeviceNameOpen(), line->DeviceNameOpen());
      const int32_t sharing = pooled->LinesCount();
      lines.push_back(std::move(line));
      EXPECT_EQ(pooled->LinesCount(), sharing);
    }
    EXPECT_EQ(pool.Count(), row.devicesAfter);
  }
  // Both lines of /dev/vaqS1 (rows PTT and LIGHT) are on one device object.
  TVaqRadioIfc* shared = pool.FindInterface(rit_COM, u"/dev/vaqS1");
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->LinesCount(), 2);
  EXPECT_NE(pool.FindInterface(rit_COM, u"COM1"), pool.FindInterface(rit_COM, u"com1"));
  lines.clear();  // before the pool: the lines borrow its devices
}

TEST(RadioIfcSpec, CtrlLineReadsTheCarrierItWasCreatedWith) {
  TVaqRadioIfcPool pool;
  TTestCarrier carrier;
  UStr error;
  auto cos = CreateRadioIfcLine(nullptr, &carrier, ist_COS, u"CTRL:-", error, {}, {}, pool);
  ASSERT_NE(cos, nullptr);
  EXPECT_EQ(cos->DeviceNameOpen(), u"CTRL");
  bool v = true;
  EXPECT_EQ(cos->GetLineValue(0, v, 0), 0);
  EXPECT_FALSE(v);
  carrier.on = true;
  EXPECT_EQ(cos->GetLineValue(0, v, 0), 0);
  EXPECT_TRUE(v);
  cos->ResetEmulatedSignal();
  EXPECT_FALSE(carrier.on);
  // Freed and asked for again: the device is found under its own key; its wire stays reserved.
  cos.reset();
  EXPECT_EQ(CreateRadioIfcLine(nullptr, &carrier, ist_COS, u"CTRL:x", error, {}, {}, pool),
            nullptr);
  EXPECT_EQ(UToUtf8(error), "READ: wire \"CTRL:x::NORMAL\": Wire already used on the device");
  EXPECT_EQ(pool.Count(), 1);
}

TEST(RadioIfcSpec, NewDevicesGetTheEventsSharedOnesKeepTheirs) {
  TVaqRadioIfcPool pool;
  std::vector<std::string> seen;
  const TVaqEventError onError1 = [&](const UStr& t) { seen.push_back("1 " + UToUtf8(t)); };
  const TVaqEventError onError2 = [&](const UStr& t) { seen.push_back("2 " + UToUtf8(t)); };
  const TVaqEventInfo onInfo = [&](const UStr& t) { seen.push_back("info " + UToUtf8(t)); };
  UStr error;
  auto ptt = CreateRadioIfcLine(nullptr, nullptr, ist_PTT, u"VOX:abc", error, onError1, onInfo,
                                pool);
  EXPECT_EQ(ptt, nullptr);  // output on VOX; the device stays, with the first events
  auto cos = CreateRadioIfcLine(nullptr, nullptr, ist_COS, u"VOX:abc", error, onError2, onInfo,
                                pool);
  ASSERT_NE(cos, nullptr);
  bool v = true;
  EXPECT_EQ(cos->GetLineValue(1000, v, 0), 0);  // an invalid threshold never opens
  EXPECT_FALSE(v);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].rfind("1 OPEN DEVICE: abc: ", 0), 0u) << seen[0];
}

TEST(RadioIfcSpec, ShowNamesAndTypeNames) {
  UStr device;
  TVaqWireName wire;
  GetRadioIfcShowNames(rit_COM, u"/dev/ttyS0", u"DTR", device, wire);
  EXPECT_EQ(device, u"/dev/ttyS0");
  EXPECT_EQ(wire, u"DTR");
  GetRadioIfcShowNames(rit_UNKNOWN, u"/dev/ttyS0", u"DTR", device, wire);
  EXPECT_EQ(device, u"-");
  EXPECT_EQ(wire, u"-");
  EXPECT_EQ(RadioIfcTypeName(rit_CM108), u"CM108");
  EXPECT_EQ(RadioIfcTypeName(static_cast<TVaqRadioIfcType>(9)), u"9");
}

TEST(RadioIfcFactory, CreatesEachTypeOfThisBuild) {
  TTestCarrier carrier;
  struct TCase {
    TVaqRadioIfcType type;
    const char16_t* name;
    const char16_t* open;  // the open name the device gives itself
  };
  const TCase cases[] = {
      {rit_COM, u"COM", u"/dev/ttyS9"}, {rit_VOX, u"VOX", u"/dev/ttyS9"},
      {rit_FILE, u"FILE", u"/dev/ttyS9"}, {rit_CTRL, u"CTRL", u"CTRL"},
      {rit_CM108, u"CM108", u"/dev/ttyS9"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(UToUtf8(c.name));
    std::unique_ptr<TVaqRadioIfc> dev =
        CreateRadioIfc(nullptr, &carrier, c.type, u"cfg-name", u"/dev/ttyS9");
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->IfcType(), c.type);
    EXPECT_EQ(dev->IfcTypeName(), c.name);
    EXPECT_EQ(dev->DeviceNameOpen(), c.open);
    EXPECT_EQ(dev->DeviceNameCfg(), c.type == rit_CTRL ? u"CTRL" : u"cfg-name");
    EXPECT_FALSE(dev->IsActive());
  }
  EXPECT_NE(dynamic_cast<TVaqRadioIfcCm108*>(
                CreateRadioIfc(nullptr, nullptr, rit_CM108, u"a", u"a").get()),
            nullptr);
  EXPECT_EQ(CreateRadioIfc(nullptr, nullptr, rit_UNKNOWN, u"a", u"a"), nullptr);
  EXPECT_EQ(RaisedText([] {
              (void)CreateRadioIfc(nullptr, nullptr, static_cast<TVaqRadioIfcType>(9), u"a",
                                   u"a");
            }),
            "Radio interface type \"9\" is not implemented");
}

TEST(RadioIfcPool, KeysFindAndDuplicates) {
  EXPECT_EQ(TVaqRadioIfcPool::PrepKey(rit_COM, u"/dev/ttyS0"), u"COM|/dev/ttyS0");
  EXPECT_EQ(TVaqRadioIfcPool::PrepKey(rit_FILE, u"/tmp/Cos"), u"FILE|/tmp/Cos");
  EXPECT_EQ(TVaqRadioIfcPool::PrepKey(rit_CM108, u"/dev/hidRAW0"), u"CM108|/dev/hidRAW0");
  // Names that are no files compare without regard to case.
  EXPECT_EQ(TVaqRadioIfcPool::PrepKey(rit_CTRL, u"ctrl"), u"CTRL|CTRL");
  EXPECT_EQ(TVaqRadioIfcPool::PrepKey(rit_VOX, u"300"), u"VOX|300");

  TVaqRadioIfcPool pool;
  EXPECT_EQ(pool.FindInterface(rit_COM, u"/dev/ttyS0"), nullptr);
  TVaqRadioIfc* com = pool.RegisterInterface(
      std::make_unique<TVaqRadioIfcCom>(nullptr, u"/dev/ttyS0", u"/dev/ttyS0"));
  EXPECT_EQ(pool.FindInterface(rit_COM, u"/dev/ttyS0"), com);
  EXPECT_EQ(pool.FindInterface(rit_COM, u"/dev/ttys0"), nullptr);
  EXPECT_EQ(pool.FindInterface(rit_FILE, u"/dev/ttyS0"), nullptr);
  // The same key again raises the list's error, and the refused device is freed (the sanitizer
  // build sees a leak otherwise).
  EXPECT_EQ(RaisedText([&] {
              pool.RegisterInterface(
                  std::make_unique<TVaqRadioIfcCom>(nullptr, u"/dev/ttyS0", u"/dev/ttyS0"));
            }),
            "Duplicate string");
  EXPECT_THROW(pool.RegisterInterface(
                   std::make_unique<TVaqRadioIfcCom>(nullptr, u"/dev/ttyS0", u"/dev/ttyS0")),
               EKwaObjectDuplicateString);
  EXPECT_EQ(pool.Count(), 1);
  // A CTRL device is stored under its own name, whatever it was created with.
  TVaqRadioIfc* ctrl =
      pool.RegisterInterface(std::make_unique<TVaqRadioIfcCTRL>(nullptr, u"-", u"-", nullptr));
  EXPECT_EQ(pool.FindInterface(rit_CTRL, u"CTRL"), ctrl);
  EXPECT_EQ(pool.FindInterface(rit_CTRL, u"-"), nullptr);
  pool.Clear();
  EXPECT_EQ(pool.Count(), 0);
  EXPECT_EQ(pool.FindInterface(rit_COM, u"/dev/ttyS0"), nullptr);
}

TEST(RadioIfcPool, FreeingThePoolClosesOpenedDevices) {
  // Opened FILE outputs without lines (as the input check and the listing use devices) are
  // closed when the pool goes: the file of the normal one goes, that of the inverted one stays,
  // so both read released.
  TempDir dir;
  const UStr normal = dir.u("normal");
  const UStr inverted = dir.u("inverted");
  {
    TVaqRadioIfcPool pool;
    for (const UStr& name : {normal, inverted}) {
      TVaqRadioIfc* dev =
          pool.RegisterInterface(std::make_unique<TVaqRadioIfcFILE>(nullptr, name, name));
      int32_t index = -1;
      ASSERT_EQ(dev->RegisterWire(wam_WRITE, u"", name == inverted ? wim_INVERTED : wim_NORMAL,
                                  UStr(), UStr(), index),
                iwre_OK);
      dev->Open(0);
      ASSERT_TRUE(dev->IsActive());
      ASSERT_EQ(dev->SetWireValue(index, true), 0);  // keyed
    }
    ASSERT_TRUE(fs::exists(UToUtf8(normal)));
    ASSERT_FALSE(fs::exists(UToUtf8(inverted)));
  }
  EXPECT_FALSE(fs::exists(UToUtf8(normal)));
  EXPECT_TRUE(fs::exists(UToUtf8(inverted)));
}
