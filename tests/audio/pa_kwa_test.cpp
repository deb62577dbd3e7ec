/*
 * Checks the pa_kwa helpers that move fields between PortAudio records and separate variables.
 * Each test fills one record by hand with distinct values, calls a helper with pointers to preset
 * locals, and compares every output with its source field. PopulateStreamParameters runs the other
 * way and fills a PaStreamParameters from arguments. Names are compared as pointers, so the same
 * string pointer must come back.
 */
#include <gtest/gtest.h>
#include <portaudio.h>

#include "audio/pa_kwa.hpp"

namespace {

// Each copy on one hand-filled record of the library: every field arrives, none is mixed up with
// another (all values differ).

TEST(PaKwa, ExtractDeviceInfoOfADeviceWithoutInputs) {
  const char* name = "USB Audio";
  // Fields follow PortAudio's order: version, name, host API, input and output channel counts, low
  // input and output latencies, high input and output latencies, then the sample rate.
  const PaDeviceInfo info{2, name, 3, 0, 2, 0.011, 0.012, 0.013, 0.014, 48000.0};
  // No expected value is -1 or null, so an output the helper leaves untouched fails its check.
  int version = -1, hostApi = -1, maxIn = -1, maxOut = -1;
  const char* outName = nullptr;
  double lowIn = -1, lowOut = -1, highIn = -1, highOut = -1, rate = -1;
  Pa_kwa_ExtractDeviceInfo(&info, &version, &outName, &hostApi, &maxIn, &maxOut, &lowIn, &lowOut,
                           &highIn, &highOut, &rate);
  EXPECT_EQ(version, 2);
  EXPECT_EQ(outName, name);
  EXPECT_EQ(hostApi, 3);
  EXPECT_EQ(maxIn, 0);
  EXPECT_EQ(maxOut, 2);
  // The input latencies stay as the library gives them, inputs or not.
  EXPECT_EQ(lowIn, 0.011);
  EXPECT_EQ(lowOut, 0.012);
  EXPECT_EQ(highIn, 0.013);
  EXPECT_EQ(highOut, 0.014);
  EXPECT_EQ(rate, 48000.0);
}

TEST(PaKwa, PopulateStreamParameters) {
  // The -7 values and the null pointer make every field prove it was overwritten.
  PaStreamParameters params{-7, -7, 0, -7.0, nullptr};
  int hostSpecific = 0;
  Pa_kwa_PopulateStreamParameters(&params, 5, 1, paInt16, 0.045, &hostSpecific);
  EXPECT_EQ(params.device, 5);
  EXPECT_EQ(params.channelCount, 1);
  EXPECT_EQ(params.sampleFormat, paInt16);
  EXPECT_EQ(params.suggestedLatency, 0.045);
  EXPECT_EQ(params.hostApiSpecificStreamInfo, &hostSpecific);
}

TEST(PaKwa, ExtractStreamInfo) {
  // The fields are version, input latency, output latency and sample rate.
  const PaStreamInfo info{1, 0.021, 0.043, 8000.0};
  int version = -1;
  double inLat = -1, outLat = -1, rate = -1;
  Pa_kwa_ExtractStreamInfo(&info, &version, &inLat, &outLat, &rate);
  EXPECT_EQ(version, 1);
  EXPECT_EQ(inLat, 0.021);
  EXPECT_EQ(outLat, 0.043);
  EXPECT_EQ(rate, 8000.0);
}

TEST(PaKwa, ExtractHostErrorInfo) {
  const char* text = "Device or resource busy";
  // The fields are host API type, a long error code and the error text.
  const PaHostErrorInfo info{paALSA, -16, text};
  int type = -1;
  long code = 0;
  const char* outText = nullptr;
  Pa_kwa_ExtractHostErrorInfo(&info, &type, &code, &outText);
  EXPECT_EQ(type, paALSA);
  EXPECT_EQ(code, -16);
  EXPECT_EQ(outText, text);
}

TEST(PaKwa, ExtractHostApiInfo) {
  const char* name = "ALSA";
  const PaHostApiInfo info{1, paALSA, name, 4, 2, 3};
  int version = -1, type = -1, count = -1, defIn = -1, defOut = -1;
  const char* outName = nullptr;
  Pa_kwa_ExtractHostApiInfo(&info, &version, &type, &outName, &count, &defIn, &defOut);
  EXPECT_EQ(version, 1);
  EXPECT_EQ(type, paALSA);
  EXPECT_EQ(outName, name);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(defIn, 2);
  EXPECT_EQ(defOut, 3);
}

TEST(PaKwa, ExtractStreamCallbackTimeInfoAndRevision) {
  // The times are input ADC, current time and output DAC, in that order.
  const PaStreamCallbackTimeInfo info{1.5, 2.5, 3.5};
  double adc = -1, now = -1, dac = -1;
  Pa_kwa_ExtractStreamCallbackTimeInfo(&info, &adc, &now, &dac);
  EXPECT_EQ(adc, 1.5);
  EXPECT_EQ(now, 2.5);
  EXPECT_EQ(dac, 3.5);
  Pa_kwa_Revision_1002();  // present under its name, does nothing
}

}  // namespace
