// The manager as a running client creates it: its parts, its thread, the start-up wait, a stop
// from another thread with the last events served by the main thread, and a failed creation
// that frees what it had made.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/mainsync.hpp"
#include "mngr_core_access.hpp"
#include "support/tempdir.hpp"
#include "vaq/errors.hpp"
#include "vaq/logininfo.hpp"
#include "vaq/servers.hpp"

using A = TMngrCoreTestAccess;
using testsupport::TempDir;

namespace {

// What the owner of a running manager sees, collected in the main thread.
struct Owner {
  TMainThreadPump Pump;
  TVaqSetupData Cfg;
  std::atomic<int> Terminated{0};
  bool TerminatedInMainThread = false;
  std::vector<std::string> Lines;  // main thread only
  std::thread::id MainId = std::this_thread::get_id();

  TVaqManagerCreateParams Params(uint32_t aFlags = MGRF_NO_AUDIO) {
    TVaqManagerCreateParams p;
    p.Flags = aFlags;
    p.Cfg = &Cfg;
    p.Sync = &Pump;
    p.OnBeforeStartThread = [this](TVaqManager& m) {
      m.Events().OnThreadTerminated = [this] {
        TerminatedInMainThread = std::this_thread::get_id() == MainId;
        ++Terminated;
      };
      m.Events().OnInfo = [this, &m] {
        UStr line;
        while (m.GetInfo(line)) Lines.push_back(UToUtf8(line));
      };
    };
    return p;
  }
  bool HasLine(const std::string& aLine) const {
    for (const std::string& l : Lines)
      if (l == aLine) return true;
    return false;
  }
};

TEST(MngrCreate, WithoutAudioTheThreadsRunAndAnAbortEndsThemWithinASecond) {
  Owner owner;
  TVaqAccount account;
  account.acc_EMailAddress = u"op@example.org";
  account.acc_PasswordStatic = u"secret";
  TVaqLoginInfo login(account);
  TVaqServer server;
  server.SetMainServerAddress(u"127.0.0.1");
  server.SetMainServerPort(1);  // nobody listens: every attempt is refused
  std::unique_ptr<TVaqManager> m = TVaqManager::Create(owner.Params());
  EXPECT_EQ(m->AudioEngine(), nullptr);
  ASSERT_NE(m->Protocol(), nullptr);
  m->WaitForAllThreadsAreStarted();
  EXPECT_TRUE(m->MngrThreadIsStarted());
  EXPECT_TRUE(m->Protocol()->ThreadStarted());
  m->SetServer(&server);
  m->SetLoginInfo(&login);
  m->SetWorkMode(true);
  owner.Pump.PumpFor(300);

  const auto start = std::chrono::steady_clock::now();
  std::thread other([&] { m->SignalToAbort(u"test over"); });
  other.join();
  ASSERT_TRUE(owner.Pump.PumpUntil([&] { return m->ThreadEnded(); }, 1000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(owner.Terminated.load(), 1);
  EXPECT_TRUE(owner.TerminatedInMainThread);
  EXPECT_TRUE(m->MngrThreadIsStopped());
  EXPECT_FALSE(m->MngrThreadIsStarted());
  EXPECT_TRUE(m->Protocol()->ThreadStopped());
  EXPECT_EQ(UToUtf8(m->AbortCause()), "test over");
  EXPECT_TRUE(m->FatalMessage().empty());
  EXPECT_TRUE(owner.HasLine("Aborting ...")) << owner.Lines.size();
  m->JoinThread();
  m.reset();
}

TEST(MngrCreate, FreeingARunningManagerStopsItAndServesItsLastEvents) {
  Owner owner;
  owner.Cfg.System.sys_LogAudioStreamStartStop = true;
  std::unique_ptr<TVaqManager> m = TVaqManager::Create(owner.Params(MGRF_NO_AUDIO | MGRF_NO_ABORTING_LINE));
  m->WaitForAllThreadsAreStarted();
  m.reset();  // stops the thread itself, serving the main-thread calls while it waits
  EXPECT_EQ(owner.Terminated.load(), 1);
  EXPECT_FALSE(owner.HasLine("Aborting ..."));
}

TEST(MngrCreate, RadioLinesAreRegisteredThroughTheManagerThreadWhileItRuns) {
  Owner owner;
  TempDir dir;
  std::unique_ptr<TVaqManager> m = TVaqManager::Create(owner.Params());
  m->WaitForAllThreadsAreStarted();
  UStr error;
  EXPECT_TRUE(m->RegisterSignalInterface(ist_PTT, Utf8ToU("FILE:" + (dir / "ptt")), error));
  TVaqIfcErrorList errors;
  m->RegisterStaticInterfaces(Utf8ToU("FILE:" + (dir / "st")), errors);
  EXPECT_EQ(errors.size(), 1u);
  // A line text the factory refuses raises in the manager thread and reaches the caller.
  EXPECT_ANY_THROW((void)m->RegisterSignalInterface(ist_LIGHT, u"NOSUCHKIND:1", error));
  m->UnRegisterSignalInterface(ist_PTT);
  m->UnregisterStaticInterfaces();
  m->SignalToAbort(u"done");
  ASSERT_TRUE(owner.Pump.PumpUntil([&] { return m->ThreadEnded(); }, 2000));
  // After the thread: straight in the caller's thread.
  EXPECT_TRUE(m->RegisterSignalInterface(ist_PTT, Utf8ToU("FILE:" + (dir / "ptt2")), error))
      << UToUtf8(error);
  EXPECT_TRUE(m->Signaler().AssignedSignal(ist_PTT));
}

TEST(MngrCreate, AFailedCreationFreesWhatItMade) {
  Owner owner;
  TempDir dir;
  // A directory where the list of silent clients should be: the protocol cannot read it, after
  // the queue, the pool, the ring, the maker and the waiter were made.
  TVaqManagerCreateParams params = owner.Params();
  params.NoSoundListFileName = dir.u();
  EXPECT_ANY_THROW(TVaqManager::Create(params));
  EXPECT_EQ(owner.Terminated.load(), 0);
}

TEST(MngrCreate, AnOwnerThatRaisesBeforeThePartsStopsTheCreation) {
  Owner owner;
  TVaqManagerCreateParams params = owner.Params();
  params.OnBeforeStartThread = [](TVaqManager&) { throw EVaqError(u"owner says no"); };
  EXPECT_THROW(TVaqManager::Create(params), EVaqError);
  params.OnBeforeStartThread = nullptr;
  params.Cfg = nullptr;
  EXPECT_THROW(TVaqManager::Create(params), EVaqError);
}

TEST(MngrCreate, ThreadsNotStartedInTime) {
  TMngrCoreRig rig;
  rig.Make();  // a test manager runs no thread
  A::SetStartPolls(*rig.M, 3, 1);
  try {
    rig.M->WaitForAllThreadsAreStarted();
    FAIL() << "no exception";
  } catch (const EVaqError& e) {
    EXPECT_EQ(UToUtf8(e.Message()), "Threads are not started in time");
  }
}

TEST(MngrCreate, ATestManagerHasTheMakerAndTheLinkAttributes) {
  TMngrCoreRig rig;
  rig.Cfg.Internet.int_ServerActivityTimeout = 12;
  rig.Make();
  EXPECT_EQ(A::Attr(*rig.M).ClientVersion.load(), 0);
  EXPECT_EQ(rig.M->Protocol(), nullptr);
  EXPECT_EQ(rig.M->AudioEngine(), nullptr);
}

}  // namespace
