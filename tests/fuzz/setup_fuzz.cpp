// Fuzz target: the configuration reader on whole files of arbitrary bytes. A file either loads,
// with every clamped setting inside its range, or raises one of the program's own errors (which
// the main body turns into exit code 2); nothing else may escape, crash or hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

#include "console/setup.hpp"

namespace {

namespace fs = std::filesystem;

// A directory of this run's own, removed at exit; the file in it is rewritten for every input.
struct TFuzzDir {
  fs::path dir;
  fs::path file;
  TFuzzDir() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::random_device rd;
    dir = base / ("vaq-setup-fuzz-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir, ec);
    if (ec) std::abort();
    file = dir / "vaq.cfg";
  }
  ~TFuzzDir() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

const TFuzzDir& FuzzDir() {
  static const TFuzzDir d;
  return d;
}

bool Within(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; }

void CheckRanges(const TVaqSetupData& s) {
  const TVaqAudioParams& a = s.Audio;
  const TVaqCfgSection_Radio& r = s.Radio;
  const TVaqInternetParameters& n = s.Internet;
  const bool ok =
      Within(a.CaptMaxTime, 0, 3000) && Within(a.aud_CaptPreCapturedTime, 0, 1000) &&
      a.CaptSampleRate > 0 && a.PlaySampleRate > 0 && a.CaptQuality <= acq_SUPER &&
      a.PlayQuality <= acq_SUPER && Within(a.CaptAGC.agcpcfg_Enabled, -1, 1) &&
      Within(a.PlayAGC_c.agcpcfg_Enabled, -1, 1) &&
      Within(a.CaptDTMFSilenceThreshold, 0, 32767) &&
      Within(a.CaptDTMFQualityThreshold, 5, 100) && Within(a.CaptDTMFFactor, 1, 20) &&
      Within(a.aud_OutDelayConst, 0, 1000) && Within(a.aud_AudioDeadTimeout, 2, 10) &&
      Within(a.aud_AudioDeadInterval, 10, 600) &&
      Within(a.aud_AudioNotFoundGuardTime, 1000, 60000) && r.rad_CTCSSWakeTime <= 1000 &&
      Within(r.rad_SquelchSettlingTime, 1, 10000) && Within(r.rad_DtmfCommandTimeout, 1, 60) &&
      Within(r.rad_DtmfCommandReconnectInterval, 500, 300000) &&
      Within(r.rad_SkipShortTime, 0, 5000) && r.rad_SkipShortTime % 40 == 0 &&
      n.RxDelay <= 200 && n.TxDelay <= 200 &&
      (n.int_ProxyPort == -1 || Within(n.int_ProxyPort, 1, 65535)) &&
      Within(n.int_ServerConnectTimeout, 1, 30) && Within(n.int_ProxyConnectTimeout, 1, 20) &&
      Within(n.int_ServerActivityTimeout, 3, 30) && !s.Auth.acc_CharsetName.empty() &&
      !n.int_ProxyCharsetName.empty();
  if (!ok) std::abort();
  if (a.aud_GsmPassMode && (a.CaptSampleRate != 8000 || a.PlaySampleRate != 8000)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const TFuzzDir& d = FuzzDir();
  {
    std::ofstream out(d.file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    if (!out) std::abort();
  }
  const UStr name = Utf8ToU(d.file.string());
  const UStr dir = Utf8ToU(d.dir.string());
  for (uint32_t flags : {0u, VaqSetupKeepAuthCharset | VaqSetupKeepSystemCharset}) {
    TVaqSetupData setup;
    TSetupWarningsArray warnings;
    try {
      VaqSetupLoad(name, setup, dir, warnings, flags, nullptr, dir);
    } catch (const EKwaBase&) {
      continue;  // the ini file's format errors and an unusable charset: exit code 2
    }
    CheckRanges(setup);
    // Warnings name replaced charsets; the Auth replacement is skipped on request.
    if (warnings.size() > 2 || (flags != 0 && warnings.size() > 1)) std::abort();
  }
  return 0;
}
