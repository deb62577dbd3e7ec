// A test manager around the recording stand-ins, for the state machine and connection tests:
// records posted one at a time with a pass after each, every event written to one list as
// "Name" or "Name(arg,arg)", info lines kept apart.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "client/manager.hpp"
#include "mngr_fakes.hpp"
#include "vaq/logininfo.hpp"
#include "vaq/servers.hpp"
#include "vaq/setup.hpp"

class TMngrStateRig {
 public:
  // aConfigure changes the configuration before the manager reads it.
  explicit TMngrStateRig(const std::function<void(TVaqSetupData&)>& aConfigure = {})
      : Login(Account()) {
    Cfg.Server.Conn.ReconnectCount = 2;
    Cfg.Server.Conn.ReconnectInterval = 3000;
    if (aConfigure) aConfigure(Cfg);
    Server.SetMainServerAddress(u"main.example");
    Server.SetMainServerPort(1000);
    TVaqManagerCreateParams params;
    params.Cfg = &Cfg;
    params.GetTick = Clock.Fn();
    params.OnBeforeStartThread = [this](TVaqManager& aManager) { Wire(aManager); };
    TVaqManagerTestParts parts;
    auto proto = std::make_unique<TFakeMngrProtocol>(Log);
    Proto = proto.get();
    parts.Protocol = std::move(proto);
    // These tests capture no blocks: the stand-in's capture FIFO may use a pool of its own.
    auto audio = std::make_unique<TFakeMngrAudio>(Log, AudioPool);
    Audio = audio.get();
    parts.Audio = std::move(audio);
    M = TVaqManager::CreateForTest(params, std::move(parts));
    M->SetServer(&Server);
    M->SetLoginInfo(&Login);
    M->SetNetworkName(u"NET");
  }

  static TVaqAccount Account() {
    TVaqAccount a;
    a.acc_EMailAddress = u"op@example.org";
    a.acc_PasswordStatic = u"static-pw";
    a.acc_Callsign = u"N0CALL";
    return a;
  }

  void Start() {
    M->BeforeLoopForTest();
    Take();
  }

  void Pass(bool aTimedOut = false) { M->RunPassForTest(aTimedOut); }

  // Posts one record to the manager's queue and runs a pass, which handles it.
  void Post(TVaqCLIManagerQueueCommand aCode,
            const std::function<void(TVaqCLIManagerQueueRecord&)>& aFill = {}) {
    auto record = std::make_unique<TVaqCLIManagerQueueRecord>(aCode);
    if (aFill) aFill(*record);
    M->QueueForTest().PushData(std::move(record));
    Pass();
  }

  // A capture level record, as the audio engine posts one per read.
  void Level(int32_t aLevel) {
    Post(mqc_Audio_CaptMax, [&](TVaqCLIManagerQueueRecord& r) {
      r.mqr_Int1 = aLevel;
      r.mqr_Int2 = AMODE_CAPT_BACK;
    });
  }
  // The carrier (radio mode off: the emulated carrier counts at the next capture read).
  void CarrierUp() {
    M->CarrierOn();
    Level(1000);
  }
  void CarrierDown() {
    M->CarrierOff();
    Level(0);
  }

  // Logged in: the login of an attempt completes.
  void LogIn() {
    M->SetStateForTest(MGR_STATE_CONNECTING);
    Post(mqc_ProtoOut_VaqProtocolInitiated);
  }

  void SetWork(bool aOn) {
    Post(mqc_Cmd_WorkMode, [&](TVaqCLIManagerQueueRecord& r) { r.mqr_Bool1 = aOn; });
  }

  // Moves the clock past the reconnect pause and runs a pass (the next attempt starts).
  void AfterPause() {
    Clock.Now += Cfg.Server.Conn.ReconnectInterval;
    Pass();
  }

  // Forgets what was logged and raised so far.
  void Take() {
    Log.Calls.clear();
    Events.clear();
    Infos.clear();
  }

  int32_t Count(const std::vector<std::string>& aList, const std::string& aPrefix) const {
    int32_t n = 0;
    for (const std::string& s : aList)
      if (s.rfind(aPrefix, 0) == 0) ++n;
    return n;
  }

  TMngrCallLog Log;
  TKwaPoolBuffers AudioPool{1281, 8};
  TFakeClock Clock;
  TVaqSetupData Cfg;
  TVaqServer Server;
  TVaqLoginInfo Login;
  std::vector<std::string> Events;
  std::vector<std::string> Infos;
  TFakeMngrProtocol* Proto = nullptr;
  TFakeMngrAudio* Audio = nullptr;
  std::unique_ptr<TVaqManager> M;

 private:
  template <class T>
  static std::string Arg(const T& aValue) {
    using V = std::decay_t<T>;
    if constexpr (std::is_same_v<V, UStr>)
      return UToUtf8(aValue);
    else if constexpr (std::is_same_v<V, bool>)
      return aValue ? "1" : "0";
    else if constexpr (std::is_enum_v<V>)
      return std::to_string(static_cast<int64_t>(aValue));
    else if constexpr (std::is_arithmetic_v<V>)
      return std::to_string(aValue);
    else
      return "?";
  }

  template <class... A>
  void Record(const char* aName, const A&... aArgs) {
    std::string text = aName;
    if constexpr (sizeof...(A) > 0) {
      std::string args;
      ((args += (args.empty() ? "" : ",") + Arg(aArgs)), ...);
      text += "(" + args + ")";
    }
    Events.push_back(std::move(text));
  }

  void Wire(TVaqManager& aManager) {
#define VAQ_RIG_WIRE(Name, Params) \
  aManager.Events().Name = [this](auto&&... aArgs) { Record(#Name, aArgs...); };
    VAQ_MANAGER_EVENTS(VAQ_RIG_WIRE)
#undef VAQ_RIG_WIRE
    aManager.Events().OnInfo = [this, &aManager] {
      UStr line;
      while (aManager.GetInfo(line)) Infos.push_back(UToUtf8(line));
    };
  }
};

// Whether every item of aExpected appears in aActual in this order (others may come between).
inline bool InOrder(const std::vector<std::string>& aActual,
                    const std::vector<std::string>& aExpected) {
  size_t i = 0;
  for (const std::string& s : aActual)
    if (i < aExpected.size() && s == aExpected[i]) ++i;
  return i == aExpected.size();
}

inline std::string Joined(const std::vector<std::string>& aList) {
  std::string text;
  for (const std::string& s : aList) text += (text.empty() ? "" : ";") + s;
  return text;
}
