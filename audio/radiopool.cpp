/*
 * Turns a line's configuration text into a TVaqRadioIfcLine bound to one wire of a shared device.
 * The text is split into escaped colon-separated fields, the device it names is looked up in a
 * pool keyed by type and name, created and stored there when absent, and then asked to register
 * the wire. The pool owns every device; several lines can point at the same one. Malformed text
 * throws EVaqRadioIfcError, while a refused wire comes back as a null result with its reason in
 * aError.
 */
#include "audio/radiopool.hpp"

#include <string>
#include <utility>

#include "audio/cm108.hpp"
#include "base/sortedlist.hpp"
#include "base/strings.hpp"
#include "base/text.hpp"
#include "vaq/clienttext.hpp"
#include "vaq/texts.hpp"

namespace {

// Field order is type:device:wire:mode:option1:option2; a backslash lets a field contain the
// separator.
constexpr UChar kSpecSeparator = u':';
constexpr UChar kSpecEscape = u'\\';
// Fields beyond the sixth are ignored, not rejected.
constexpr int kSpecMaxFields = 6;

#ifdef _WIN32
// Decides whether path-named devices keep their case in pool keys.
constexpr bool kFileNamesIgnoreCase = true;
#else
constexpr bool kFileNamesIgnoreCase = false;
#endif

// "<head>: \"<value>\"", the form of every line-text error.
[[noreturn]] void RaiseSpecError(const UStr& aHead, UView aValue) {
  // Example: a head of "Bad type" and value "XYZ" give Bad type: "XYZ".
  throw EVaqRadioIfcError(aHead + u": \"" + UStr(aValue) + u"\"");
}

// Field n (from 1) unescaped and trimmed; empty past the fields counted.
UStr SpecField(UView aText, int aFieldCount, int n) {
  // Example with three fields counted: field 4 returns empty without extraction, so a missing mode
  // field means normal.
  if (n > aFieldCount) return UStr();
  UStr field;
  (void)ExtractFieldEscapedW(aText, kSpecSeparator, kSpecEscape, field, n);  // present: n counted
  return TrimUnicodeSpaces(RemoveEscapesW(field, kSpecEscape));
}

// The types whose device name is a file of the system.
bool DeviceNameIsPath(TVaqRadioIfcType aType) {
  switch (aType) {
    case rit_COM:
    case rit_FILE:
#ifndef _WIN32
    // The CM108 type exists only outside Windows.
    case rit_CM108:
#endif
      return true;
    default:
      return false;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Line texts

void ParseRadioIfcSpec(UView aText, TVaqRadioIfcType& aType, UStr& aDeviceName,
                       TVaqWireName& aWireName, TVaqWireInvertedMode& aInverted,
                       UStr& aOption1, UStr& aOption2) {
  bool endsWithLoneEscape = false;
  int count = FieldCountEscapedW(aText, kSpecSeparator, kSpecEscape, endsWithLoneEscape);
  if (count > 0) {
    // An empty field that ends the text is missing ("COM:" names no device); one followed by a
    // separator is present and empty.
    UStr last;
    (void)ExtractFieldEscapedW(aText, kSpecSeparator, kSpecEscape, last, count);
    // Example: "COM:" counts two fields; the empty last one lowers the count to 1 and the check
    // below rejects the text.
    if (last.empty()) --count;
  }
  if (count > kSpecMaxFields) count = kSpecMaxFields;
  // Two fields at least: the type and the device.
  if (count < 2) RaiseSpecError(TextInvalidRadioInterfaceConfiguration(), aText);

  const UStr typeField = SpecField(aText, count, 1);
  TVaqRadioIfcType type = rit_UNKNOWN;
  if (!RadioIfcTypeFromText(typeField, type))
    RaiseSpecError(TextInvalidRadioInterfaceType(), typeField);

  UStr deviceName = SpecField(aText, count, 2);
  TVaqWireName wireName = SpecField(aText, count, 3);
  TVaqWireInvertedMode inverted = wim_NORMAL;
  const UStr invertedField = SpecField(aText, count, 4);
  // An empty mode field is allowed and keeps wim_NORMAL.
  if (!invertedField.empty() && !WireInvertedModeFromText(invertedField, inverted))
    RaiseSpecError(TextInvalidWireMode(), invertedField);
  // Nothing is handed back before the whole text has been accepted.
  aType = type;
  aDeviceName = std::move(deviceName);
  aWireName = std::move(wireName);
  aInverted = inverted;
  aOption1 = SpecField(aText, count, 5);
  aOption2 = SpecField(aText, count, 6);
}

void GetRadioIfcShowNames(TVaqRadioIfcType aType, UView aDeviceName, UView aWireName,
                          UStr& aDeviceShow, TVaqWireName& aWireShow) {
  // Only rit_UNKNOWN is shown as "-"; every other type shows the names as parsed.
  if (aType == rit_UNKNOWN) {
    aDeviceShow = u"-";
    aWireShow = u"-";
    return;
  }
  aDeviceShow = UStr(aDeviceName);
  aWireShow = TVaqWireName(aWireName);
}

UStr RadioIfcTypeName(TVaqRadioIfcType aType) {
  // A type outside the name table prints as its number, e.g. 9 becomes "9".
  if (static_cast<size_t>(aType) < VaqRadioIfcTypes.size())
    return UStr(VaqRadioIfcTypes[aType].ritner_Name);
  return Utf8ToU(std::to_string(static_cast<int>(aType)));
}

std::unique_ptr<TVaqRadioIfc> CreateRadioIfc(TVaqManager* aManager,
                                             TVaqChannelCarrierSource* aCarrier,
                                             TVaqRadioIfcType aType, UView aDeviceNameCfg,
                                             UView aDeviceName) {
  // rit_UNKNOWN gives no device, which the line factory turns into iwre_DeviceNotFound; a value
  // matching no case falls out of the switch to the throw.
  switch (aType) {
    case rit_UNKNOWN:
      return nullptr;
    case rit_COM:
      return std::make_unique<TVaqRadioIfcCom>(aManager, aDeviceNameCfg, aDeviceName);
    case rit_VOX:
      return std::make_unique<TVaqRadioIfcVOX>(aManager, aDeviceNameCfg, aDeviceName);
    case rit_FILE:
      return std::make_unique<TVaqRadioIfcFILE>(aManager, aDeviceNameCfg, aDeviceName);
    case rit_CTRL:
      return std::make_unique<TVaqRadioIfcCTRL>(aManager, aDeviceNameCfg, aDeviceName, aCarrier);
#ifndef _WIN32
    case rit_CM108:
      return std::make_unique<TVaqRadioIfcCm108>(aManager, aDeviceNameCfg, aDeviceName);
#endif
  }
  throw EVaqRadioIfcError(u"Radio interface type \"" + RadioIfcTypeName(aType) +
                          u"\" is not implemented");
}

// ---------------------------------------------------------------------------------------------
// TVaqRadioIfcPool

TVaqRadioIfcPool::~TVaqRadioIfcPool() { Clear(); }

UStr TVaqRadioIfcPool::PrepKey(TVaqRadioIfcType aRadioIfcType, UView aDeviceName) {
  // Example outside Windows: a COM device "/dev/ttyS0" gives the upper-cased type name, "|", then
  // the path with its case kept, while a VOX name "abc" is stored as "ABC".
  UStr key = AsciiUpperCaseW(RadioIfcTypeName(aRadioIfcType));
  key += u'|';
  if (DeviceNameIsPath(aRadioIfcType) && !kFileNamesIgnoreCase)
    key += aDeviceName;
  else
    key += AsciiUpperCaseW(aDeviceName);
  return key;
}

TVaqRadioIfc* TVaqRadioIfcPool::FindInterface(TVaqRadioIfcType aRadioIfcType,
                                              UView aWorkDeviceName) const {
  const auto it = f_DeviceList.find(PrepKey(aRadioIfcType, aWorkDeviceName));
  return it != f_DeviceList.end() ? it->second.get() : nullptr;
}

TVaqRadioIfc* TVaqRadioIfcPool::RegisterInterface(std::unique_ptr<TVaqRadioIfc> aRadioIfc) {
  // Keyed by the device's own type and open name, not by the line text, which is why the line
  // factory looks up under those before storing.
  UStr key = PrepKey(aRadioIfc->IfcType(), aRadioIfc->DeviceNameOpen());
  // A duplicate key throws; the device passed in is then destroyed with its parameter.
  if (f_DeviceList.count(key) != 0) throw EKwaObjectDuplicateString();
  // Taken before the move; the pool keeps ownership and callers only get this pointer.
  TVaqRadioIfc* device = aRadioIfc.get();
  f_DeviceList.emplace(std::move(key), std::move(aRadioIfc));
  return device;
}

void TVaqRadioIfcPool::Clear() {
  // Emptied first, freed after: a device that reports from its destructor finds a pool that no
  // longer lists it.
  std::map<UStr, std::unique_ptr<TVaqRadioIfc>> devices;
  devices.swap(f_DeviceList);
  devices.clear();
}

// ---------------------------------------------------------------------------------------------
// Factory

std::unique_ptr<TVaqRadioIfcLine> CreateRadioIfcLine(
    TVaqManager* aManager, TVaqChannelCarrierSource* aCarrier, TVaqIfcSignalType aSignal,
    UView aConfigStr, UStr& aError, const TVaqEventError& aOnDeviceError,
    const TVaqEventInfo& aOnDeviceInfo, TVaqRadioIfcPool& aPool) {
  const TVaqWireAccessMode access = VaqIfcSignalAccessMode.at(aSignal);
  TVaqRadioIfcType type = rit_UNKNOWN;
  UStr deviceName;
  TVaqWireName wireName;
  TVaqWireInvertedMode inverted = wim_NORMAL;
  UStr option1;
  UStr option2;
  // Parse errors propagate from here as exceptions; nothing below runs for a malformed text.
  ParseRadioIfcSpec(aConfigStr, type, deviceName, wireName, inverted, option1, option2);
  UStr deviceShow;
  TVaqWireName wireShow;
  GetRadioIfcShowNames(type, deviceName, wireName, deviceShow, wireShow);

  // Looked up by the shown name, which is also the name a newly created device opens with.
  TVaqRadioIfc* device = aPool.FindInterface(type, deviceShow);
  if (device == nullptr) {
    std::unique_ptr<TVaqRadioIfc> created =
        CreateRadioIfc(aManager, aCarrier, type, deviceName, deviceShow);
    if (created) {
      // A device may name itself otherwise than its line text does (the control carrier is
      // "CTRL" whatever the line text names): it is looked for again under the key it would be
      // stored with, so that a second line finds it instead of a duplicate.
      device = aPool.FindInterface(created->IfcType(), created->DeviceNameOpen());
      // Handlers are attached only to a device newly stored; one found in the pool keeps those it
      // was given when first stored.
      if (device == nullptr) {
        created->SetOnError(aOnDeviceError);
        created->SetOnInfo(aOnDeviceInfo);
        device = aPool.RegisterInterface(std::move(created));
      }
    }
  }

  // Stays iwre_DeviceNotFound when no device exists, as for rit_UNKNOWN.
  TVaqIfcWireRegisterError result = iwre_DeviceNotFound;
  int32_t index = 0;
  if (device != nullptr)
    result = device->RegisterWire(access, wireName, inverted, option1, option2, index);
  if (result == iwre_OK) {
    aError.clear();
    // The device stays owned by aPool.
    return std::make_unique<TVaqRadioIfcLine>(aSignal, device, index);
  }
  // Example: READ: wire "COM:/dev/ttyS0:CTS:" then the mode name, then ": " and the register error
  // text; the parsed device name is used, not the shown one.
  UStr error = access == wam_WRITE ? u"WRITE" : u"READ";
  error += u": wire \"";
  error += RadioIfcTypeName(type);
  error += u':';
  error += deviceName;
  error += u':';
  error += wireName;
  error += u':';
  error += VaqWireInvertedModeNames[inverted];
  error += u"\": ";
  error += TVaqRadioIfc::WireRegisterErrorText(result);
  aError = std::move(error);
  return nullptr;
}
