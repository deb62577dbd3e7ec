// Flat field copies between the audio library's records and plain values. Each only copies fields;
// the "out" arguments are pointers that receive the field. They carry the names under which the
// program expects them wherever it loads the library by name.
#pragma once

struct PaDeviceInfo;
struct PaStreamParameters;
struct PaStreamInfo;
struct PaHostErrorInfo;
struct PaHostApiInfo;
struct PaStreamCallbackTimeInfo;

extern "C" {

void Pa_kwa_ExtractDeviceInfo(const PaDeviceInfo* aInfo, int* rStructVersion, const char** rName,
                              int* rHostApi, int* rMaxInputChannels, int* rMaxOutputChannels,
                              double* rDefaultLowInputLatency, double* rDefaultLowOutputLatency,
                              double* rDefaultHighInputLatency, double* rDefaultHighOutputLatency,
                              double* rDefaultSampleRate);
void Pa_kwa_PopulateStreamParameters(PaStreamParameters* aParams, int aDevice, int aChannelCount,
                                     unsigned long aSampleFormat, double aSuggestedLatency,
                                     void* aHostApiSpecificStreamInfo);
void Pa_kwa_ExtractStreamInfo(const PaStreamInfo* aInfo, int* rStructVersion,
                              double* rInputLatency, double* rOutputLatency, double* rSampleRate);
void Pa_kwa_ExtractHostErrorInfo(const PaHostErrorInfo* aInfo, int* rHostApiType,
                                 long* rErrorCode, const char** rErrorText);
void Pa_kwa_ExtractHostApiInfo(const PaHostApiInfo* aInfo, int* rStructVersion, int* rType,
                               const char** rName, int* rDeviceCount, int* rDefaultInputDevice,
                               int* rDefaultOutputDevice);
void Pa_kwa_ExtractStreamCallbackTimeInfo(const PaStreamCallbackTimeInfo* aInfo,
                                          double* rInputBufferAdcTime, double* rCurrentTime,
                                          double* rOutputBufferDacTime);
// Does nothing; its name carries the revision of these additions.
void Pa_kwa_Revision_1002();
}
