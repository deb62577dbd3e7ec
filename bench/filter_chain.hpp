// One direction's high-pass filter and gain control with the settings of an empty configuration
// (order 40, gain 1; gain control level 90 %, at most 30 dB, measure 2, time constant 50), run on
// each block as the manager runs them: the kernel the benchmarks time alone.
#pragma once

#include <array>
#include <cstdint>

#include "audio/engine.hpp"
#include "audio/hpf_agc.hpp"
#include "vaq/cfgnames.hpp"
#include "vaq/setup.hpp"

class TFilterChain {
 public:
  TFilterChain() {
    const TVaqAudioParams defaults;
    HpfDesign(f_Hpf, NormalizeHpfOrder(defaults.aud_CaptHpfOrder),
              NormalizeHpfGain(defaults.aud_CaptHpfGain));
    TVaqAGCParamsWork work;
    AgcParamsFromCfg(true, work, defaults.CaptAGC);
    VaqAgcSetup(f_Agc, work.agcpw_AGCParams);
  }
  void Run(int16_t* aBlock) {
    VaqFilterBlock(aBlock, kAudioBlockSamples8K, &f_Hpf, &f_Agc, f_Scratch.data());
  }

 private:
  THPFData f_Hpf;
  TVaqAGCState f_Agc;
  std::array<float, kAudioBlockSamples8K> f_Scratch{};
};
