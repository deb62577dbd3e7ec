// Stub: built by the runtime work.
#include "audio/audiort.hpp"

bool IsAllowedHostApiName(UView) { return false; }
void NumberDuplicateNames(std::vector<UStr>&) {}
bool IsNumberedName(UView) { return false; }
TVaqAudioRT::TVaqAudioRT(std::shared_ptr<IVaqAudioLibrary> aLibrary, UView)
    : f_Lib(std::move(aLibrary)) {}
TVaqAudioRT::~TVaqAudioRT() = default;
void TVaqAudioRT::RefreshDevicesNamesList() {}
void TVaqAudioRT::DevicesNamesListIn(TDeviceNamesList&) const {}
void TVaqAudioRT::DevicesNamesListOut(TDeviceNamesList&) const {}
int32_t TVaqAudioRT::DeviceIndexIn(UView) const { return -1; }
int32_t TVaqAudioRT::DeviceIndexOut(UView) const { return -1; }
int32_t TVaqAudioRT::DeviceIndexInTrimmed(UView) const { return -1; }
int32_t TVaqAudioRT::DeviceIndexOutTrimmed(UView) const { return -1; }
int32_t TVaqAudioRT::DeviceIndexInDupl(UView) const { return -1; }
int32_t TVaqAudioRT::DeviceIndexOutDupl(UView) const { return -1; }
int32_t TVaqAudioRT::DeviceIndexInTrimmedDupl(UView) const { return -1; }
int32_t TVaqAudioRT::DeviceIndexOutTrimmedDupl(UView) const { return -1; }
int32_t TVaqAudioRT::DeviceIndexInDash(UView) const { return -1; }
int32_t TVaqAudioRT::DeviceIndexOutDash(UView) const { return -1; }
UStr TVaqAudioRT::PaErrorText(int32_t) { return UStr(); }
TPaDeviceRec TVaqAudioRT::PaGetDeviceInfoChecked(int32_t) { return TPaDeviceRec{}; }
void TVaqAudioRT::PaOpenStreamChecked(TPaStreamHandle& rStream, const TPaStreamParamsRec*,
                                      const TPaStreamParamsRec*, double, uint32_t, uint32_t) {
  rStream = nullptr;
}
void TVaqAudioRT::PaStartStreamChecked(TPaStreamHandle) {}
TPaStreamInfoRec TVaqAudioRT::PaGetStreamInfoChecked(TPaStreamHandle) { return TPaStreamInfoRec{}; }
