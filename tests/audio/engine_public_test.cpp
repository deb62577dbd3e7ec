// The audio engine's public side: mode changes, requests and their time-outs, device lookups and
// their reports, the playback queue limit, restarts on setting changes, release of a stuck engine.
// The engine runs its real thread over the fake audio library (no card).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine.hpp"
#include "fake_palib.hpp"

namespace {

// Total blocks in the pool; the conservation checks of the playback limit tests add pool, queue
// and held blocks up to this number.
constexpr int32_t kPoolCount = 750;

// An engine over a fake library with a capture device "cap" and a playback device "play", and the
// events it reported.
class EngineFixture : public ::testing::Test {
 protected:
  // The fake library lists three ALSA devices at indexes 0 (cap, input only), 1 (play, output
  // only) and 2 (other, both), and the LastDevice expectations depend on these positions. Factor 2
  // at 8000 Hz with a 1200 ms playback limit gives the block counts the limit tests work out.
  void SetUp() override {
    lib = std::make_shared<TFakeAudioLibrary>();
    lib->Devices = {TFakeDevice{"ALSA", "cap", 1, 0}, TFakeDevice{"ALSA", "play", 0, 1},
                    TFakeDevice{"ALSA", "other", 1, 1}};
    lib->Paced = true;
    params.CaptDeviceName = u"ALSA:cap";
    params.PlayDeviceName = u"ALSA:play";
    params.CaptSampleRate = 8000;
    params.PlaySampleRate = 8000;
    params.aud_CaptFactor = 2;
    params.aud_PlayFactor = 2;
    params.aud_PlayBufferLimitTime = 1200;
  }
  void TearDown() override {
    // Releases any hang before destroying the engine, so a thread stuck in a fake read or write
    // can return and end.
    lib->ReleaseHang();
    engine.reset();
  }

  // Event handlers are attached in the creation callback; error texts and play maxima are appended
  // under evLock, and the plain counters are read by the tests without it.
  void Make(uint32_t aFlags = 0) {
    engine = TVaqAudioPA::Create(aFlags, u"", &pool, params, [this](TVaqAudioPA& e) {
      e.Events().OnError = [this](const UStr& t) {
        std::lock_guard<std::mutex> lock(evLock);
        errors.push_back(UToUtf8(t));
      };
      e.Events().OnPlayFactorChanged = [this] { ++factorChanged; };
      e.Events().OnReinitAudioLibrary = [this] { ++reinits; };
      e.Events().OnDead = [this] { ++dead; };
      e.Events().OnPlayMax = [this](uint32_t aMax, TVaqAudioMode) {
        std::lock_guard<std::mutex> lock(evLock);
        playMax.push_back(aMax);
      };
    }, lib);
  }

  std::vector<std::string> Errors() {
    std::lock_guard<std::mutex> lock(evLock);
    return errors;
  }
  void ClearErrors() {
    std::lock_guard<std::mutex> lock(evLock);
    errors.clear();
  }
  // These accessors read the fake library's counters while holding the library's own lock, as the
  // engine's thread updates them.
  int32_t Opens() {
    auto lock = lib->Lock();
    return lib->Opens;
  }
  int32_t LastDevice() {
    auto lock = lib->Lock();
    return lib->LastParams.sp_Device;
  }
  uint32_t LastFrames() {
    auto lock = lib->Lock();
    return lib->LastFrames;
  }

  // Fills a block array from the pool.
  std::vector<void*> Take(int32_t aCount) {
    // Fails the test unless the pool hands out all aCount blocks; the blocks belong to the caller
    // until they are passed to the engine.
    std::vector<void*> blocks(aCount);
    EXPECT_EQ(pool.GetBufferArrayFromPool(blocks.data(), aCount), aCount);
    return blocks;
  }

  // Blocks of 640 bytes hold 320 16-bit samples, which is 40 ms at 8000 Hz; this is the "F * 40"
  // in the conversion and timeout figures below.
  TKwaPoolBuffers pool{640, kPoolCount};
  std::shared_ptr<TFakeAudioLibrary> lib;
  TVaqAudioParams params;
  TVaqAudioPA::TPtr engine;
  std::mutex evLock;
  std::vector<std::string> errors;
  std::vector<uint32_t> playMax;
  int factorChanged = 0;
  int reinits = 0;
  int dead = 0;
};

// ---- Mode changes ----------------------------------------------------------------------------

enum TStartMode { smStop, smCaptBack, smCapt, smPlay };

// One row per start mode and operation: the mode expected afterwards and the single error text
// expected, empty when none.
struct ModeCase {
  TStartMode from;
  const char* op;
  TVaqAudioMode to;
  const char* error;  // "" for none
};

// A refused operation leaves the mode unchanged and reports exactly one error that names the
// current mode and the allowed ones. PlayStop from STOP and either capture start from either
// capture mode are accepted with no report.
TEST_F(EngineFixture, ModeTableGivesTheNextModeAndTheErrorTexts) {
  const ModeCase cases[] = {
      {smStop, "CaptStart", AMODE_CAPT, ""},
      {smCaptBack, "CaptStart", AMODE_CAPT, ""},
      {smCapt, "CaptStart", AMODE_CAPT, ""},
      {smPlay, "CaptStart", AMODE_PLAY, "CaptStart: mode is PLAY; must be STOP or CAPT_BACK"},
      {smStop, "CaptStartBack", AMODE_CAPT_BACK, ""},
      {smCaptBack, "CaptStartBack", AMODE_CAPT_BACK, ""},
      {smCapt, "CaptStartBack", AMODE_CAPT_BACK, ""},
      {smPlay, "CaptStartBack", AMODE_PLAY, "CaptStartBack: mode is PLAY; must be STOP or CAPT"},
      {smStop, "CaptStop", AMODE_STOP, ""},
      {smCaptBack, "CaptStop", AMODE_STOP, ""},
      {smCapt, "CaptStop", AMODE_STOP, ""},
      {smPlay, "CaptStop", AMODE_PLAY, "CaptStop: mode is PLAY; must be CAPT or CAPT_BACK"},
      {smStop, "PlayStart", AMODE_PLAY, ""},
      {smCaptBack, "PlayStart", AMODE_CAPT_BACK, "PlayStart: mode is CAPT_BACK; must be STOP"},
      {smCapt, "PlayStart", AMODE_CAPT, "PlayStart: mode is CAPT; must be STOP"},
      {smPlay, "PlayStart", AMODE_PLAY, "PlayStart: mode is PLAY; must be STOP"},
      {smStop, "PlayStop", AMODE_STOP, ""},
      {smCaptBack, "PlayStop", AMODE_CAPT_BACK, "PlayStop: mode is CAPT_BACK; must be PLAY"},
      {smCapt, "PlayStop", AMODE_CAPT, "PlayStop: mode is CAPT; must be PLAY"},
      {smPlay, "PlayStop", AMODE_STOP, ""},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " from " + std::to_string(c.from));
    // Each row gets a fresh engine, so no row carries state into the next.
    Make();
    switch (c.from) {
      case smStop: break;
      case smCaptBack: engine->CaptStartBack(); break;
      case smCapt: engine->CaptStart(); break;
      case smPlay: engine->PlayStart(0, 1200, false); break;
    }
    // Reports raised while reaching the start mode are discarded, so only the operation under test
    // is judged.
    ClearErrors();
    const std::string op = c.op;
    if (op == "CaptStart") engine->CaptStart();
    if (op == "CaptStartBack") engine->CaptStartBack();
    if (op == "CaptStop") engine->CaptStop();
    if (op == "PlayStart") engine->PlayStart(0, 1200, false);
    if (op == "PlayStop") engine->PlayStop();
    EXPECT_EQ(engine->Mode(), c.to);
    const std::vector<std::string> errs = Errors();
    if (*c.error == 0) {
      // gtest evaluates the streamed message only on failure, and then errs is non-empty, so
      // front() is never called on an empty vector.
      EXPECT_TRUE(errs.empty()) << errs.front();
    } else {
      ASSERT_EQ(errs.size(), 1u);
      EXPECT_EQ(errs[0], c.error);
    }
    EXPECT_FALSE(engine->Dead());
    engine.reset();
  }
}

// Switching between the two capture modes keeps the open stream, so Opens stays at 1. Blocks read
// in the background are queued once foreground capture starts.
TEST_F(EngineFixture, CaptStartFromBackgroundKeepsTheStreamAndTheHistory) {
  Make();
  engine->CaptStartBack();
  ASSERT_TRUE(lib->WaitUntil([&] { return lib->Reads >= 3; }, 3000));
  engine->CaptStart();
  EXPECT_EQ(engine->Mode(), AMODE_CAPT);
  EXPECT_EQ(Opens(), 1);  // no new stream: the same one goes on
  EXPECT_GT(engine->CanGetBlocks(), 0);
  // Back to background capture: the queue is emptied, the stream stays.
  engine->CaptStartBack();
  EXPECT_EQ(engine->Mode(), AMODE_CAPT_BACK);
  EXPECT_EQ(Opens(), 1);
}

// Each row is one missing or unnamed device case with its exact report. The call still sets the
// requested mode, but the engine stays stopped, opens no stream and is not marked dead.
TEST_F(EngineFixture, MissingDevicesAreReportedByTheirCase) {
  struct Case {
    std::vector<TFakeDevice> devices;
    const char* capt;
    const char* play;
    bool capture;
    const char* text;
  };
  const Case cases[] = {
      {{TFakeDevice{"ALSA", "play", 0, 1}}, "ALSA:cap", "ALSA:play", true,
       "No any available input (capture) audio devices"},
      {{TFakeDevice{"ALSA", "cap", 1, 0}}, "ALSA:cap", "ALSA:play", false,
       "No any available output (playback) audio devices"},
      {{TFakeDevice{"ALSA", "cap", 1, 1}}, "ALSA:mic", "", true,
       "Input (capture) audio device not found: ALSA:mic"},
      {{TFakeDevice{"ALSA", "cap", 1, 1}}, "", "", true,
       "No audio input (capture) device specified."},
      {{TFakeDevice{"ALSA", "cap", 1, 1}}, "", "ALSA:spk", false,
       "Output (playback) audio device not found: ALSA:spk"},
      {{TFakeDevice{"ALSA", "cap", 1, 1}}, "", "", false,
       "No audio output (playback) device specified"},
      // Devices of a host API that is not taken into the lists do not count.
      {{TFakeDevice{"JACK", "cap", 1, 1}}, "JACK:cap", "", true,
       "No any available input (capture) audio devices"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    lib->Apis = {"ALSA", "JACK"};
    lib->Devices = c.devices;
    // An empty name in a row means no device is named for that direction.
    params.CaptDeviceName = Utf8ToU(c.capt);
    params.PlayDeviceName = Utf8ToU(c.play);
    Make();
    ClearErrors();
    const auto start = std::chrono::steady_clock::now();
    if (c.capture)
      engine->CaptStart();
    else
      engine->PlayStart(0, 1200, false);
    // No time-out: playback without a device is answered at once, capture asks nothing.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    // Mode reports what was asked for, while IsStop shows that no stream runs.
    EXPECT_EQ(engine->Mode(), c.capture ? AMODE_CAPT : AMODE_PLAY);
    EXPECT_FALSE(engine->Dead());
    EXPECT_TRUE(engine->IsStop());
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0], c.text);
    EXPECT_EQ(Opens(), 0);
    engine.reset();
  }
}

// An exact name, the same name with surrounding blanks, a single space for a double one, and "Line
// In" for "Line - In" are each matched, the last one to device 1.
TEST_F(EngineFixture, NamesAreFoundByTheLookupsInTurn) {
  lib->Devices = {TFakeDevice{"ALSA", "USB  Audio", 1, 1}, TFakeDevice{"ALSA", "Line - In", 1, 1}};
  const char* names[] = {"ALSA:USB  Audio", "  ALSA:USB  Audio \t", "ALSA:USB Audio",
                         "ALSA:Line  In"};
  const int32_t expected[] = {0, 0, 0, 1};
  for (size_t i = 0; i < std::size(names); ++i) {
    SCOPED_TRACE(names[i]);
    params.CaptDeviceName = Utf8ToU(names[i]);
    Make();
    engine->CaptStartBack();
    EXPECT_EQ(engine->DeviceIdx(), expected[i]);
    EXPECT_TRUE(Errors().empty());
    engine.reset();
  }
}

// ---- Requests ------------------------------------------------------------------------------------

TEST_F(EngineFixture, AStopThatIsNotAnsweredSetsDeadAndTheNextAnswerClearsIt) {
  Make();
  engine->CaptStart();
  ASSERT_TRUE(lib->WaitUntil([&] { return lib->Reads >= 2; }, 3000));
  // The read count at the moment of the hang lets the test wait until the thread is inside the
  // hung read, so the stop request surely finds it blocked.
  int32_t readsAtHang = 0;
  {
    auto lock = lib->Lock();
    lib->Hang = true;  // the next read never returns
    readsAtHang = lib->Reads;
  }
  ASSERT_TRUE(lib->WaitUntil([&] { return lib->Reads > readsAtHang; }, 3000));
  engine->CaptStop();
  // 3 card blocks of factor 2 + the stream's 20 ms latency + 1500.
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0], "HW_STOP_CAPT: timeout: 1760");
  // An unanswered request marks the engine dead, empties its queue and still records STOP as the
  // mode.
  EXPECT_TRUE(engine->Dead());
  EXPECT_EQ(engine->CanGetBlocks(), 0);
  EXPECT_EQ(engine->Mode(), AMODE_STOP);
  // The driver comes back: the next request is answered and Dead is cleared.
  lib->ReleaseHang();
  ClearErrors();
  engine->PlayStart(0, 1200, false);
  EXPECT_FALSE(engine->Dead());
  EXPECT_TRUE(Errors().empty());
}

TEST_F(EngineFixture, AnEngineWhoseThreadHangsIsLeftToItsThreadAndReportsDead) {
  Make();
  engine->PlayStart(0, 1200, false);
  int32_t writesAtHang = 0;
  {
    auto lock = lib->Lock();
    lib->Hang = true;  // the next write never returns
    writesAtHang = lib->Writes;
  }
  ASSERT_TRUE(lib->WaitUntil([&] { return lib->Writes > writesAtHang; }, 3000));
  // A weak reference watches the library's owner count without adding to it; the engine's share
  // shows in use_count.
  std::weak_ptr<TFakeAudioLibrary> watch = lib;
  const auto start = std::chrono::steady_clock::now();
  engine.reset();  // waits up to 2 s for the thread, then leaves the engine to it
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
  // OnDead fires once, when the destructor stops waiting for the thread.
  EXPECT_EQ(dead, 1);
  // The driver returns: the thread ends and frees the engine (and its share of the library).
  lib->ReleaseHang();
  // lib2 keeps the library alive while the fixture drops its pointer, so use_count reaches 1 only
  // once the engine left to its thread has freed its share.
  auto lib2 = lib;
  lib.reset();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (watch.use_count() > 1 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(watch.use_count(), 1);
  // Restores lib so TearDown can call ReleaseHang on it.
  lib = lib2;
}

// ---- The playback limit ------------------------------------------------------------------------

TEST_F(EngineFixture, PlaybackLimitDropsInStepsOfFiveAndOwesTheRest) {
  Make();
  engine->PlayStart(0, 1200, false);  // 30 blocks, no start silence
  int32_t writesAtHang = 0;
  {
    auto lock = lib->Lock();
    lib->Hang = true;  // the thread blocks in its next write: the queue stays as the test fills it
    writesAtHang = lib->Writes;
  }
  ASSERT_TRUE(lib->WaitUntil([&] { return lib->Writes > writesAtHang; }, 3000));
  // Empties whatever the thread queued before the hang, so the queue counts start from zero.
  engine->ClearBuf();
  std::vector<void*> held;
  // Every block is in the pool, queued in the engine or held by the test. Dropped blocks must go
  // back to the pool for the sum to stay kPoolCount.
  auto conserved = [&] {
    return pool.CanGetBuffersFromPool() + engine->CanGetBlocks() + static_cast<int32_t>(held.size());
  };
  // 32 = 30 + 0 + 2 blocks fit.
  auto first = Take(32);
  engine->PlayPCMArray(first.data(), 32);
  EXPECT_EQ(engine->CanGetBlocks(), 32);
  auto more = Take(8);
  engine->PlayPCMArray(more.data(), 8);  // T = 40 > 32: D = 10, all 8 dropped, 2 owed
  EXPECT_EQ(engine->CanGetBlocks(), 32);
  auto next = Take(5);
  engine->PlayPCMArray(next.data(), 5);  // 2 owed dropped; 3 arrive: T = 35 > 32: D = 5, 2 owed
  EXPECT_EQ(engine->CanGetBlocks(), 32);
  // 8 blocks were dropped in the second call and 5 in the third (2 owed plus 3 of the new ones),
  // 13 by the limit and none by overflow.
  TVaqAudioPASkippedBlocksInfo info = engine->GetSkippedBlocksInfo();
  EXPECT_EQ(info.SkippedWithLimit, 13);
  EXPECT_EQ(info.SkippedWithOverflow, 0);
  // Reading the info resets both counters.
  info = engine->GetSkippedBlocksInfo();
  EXPECT_EQ(info.SkippedWithLimit, 0);
  auto last = Take(2);
  engine->PlayPCMArray(last.data(), 2);  // both owed
  EXPECT_EQ(engine->CanGetBlocks(), 32);
  EXPECT_EQ(engine->GetSkippedBlocksInfo().SkippedWithLimit, 2);
  auto after = Take(1);
  engine->PlayPCMArray(after.data(), 1);  // T = 33 > 32: D = 5, the one dropped, 4 owed
  // held is empty, so this confirms that every dropped block, including the one owed from the last
  // call, went back to the pool.
  EXPECT_EQ(conserved(), kPoolCount);
}

// 40 blocks are queued under a 3000 ms limit. Lowering the limit to 1200 ms (30 blocks plus a
// margin of 2) makes the next arrival cut 15: the 5 arriving now and 10 owed by the next call.
TEST_F(EngineFixture, TheSpecimenCutOfFifteen) {
  params.aud_PlayBufferLimitTime = 3000;  // room to queue 40 first
  Make();
  engine->PlayStart(0, 3000, false);
  int32_t writesAtHang = 0;
  {
    auto lock = lib->Lock();
    lib->Hang = true;
    writesAtHang = lib->Writes;
  }
  ASSERT_TRUE(lib->WaitUntil([&] { return lib->Writes > writesAtHang; }, 3000));
  engine->ClearBuf();
  auto queued = Take(40);
  engine->PlayPCMArray(queued.data(), 40);
  engine->SetPlayBufferLimitTime(1200);  // 30 blocks
  auto arriving = Take(5);
  engine->PlayPCMArray(arriving.data(), 5);  // T = 45 > 32: D = 15: 5 dropped, 10 owed
  EXPECT_EQ(engine->CanGetBlocks(), 40);
  auto owed = Take(10);
  engine->PlayPCMArray(owed.data(), 10);
  EXPECT_EQ(engine->CanGetBlocks(), 40);
  EXPECT_EQ(engine->GetSkippedBlocksInfo().SkippedWithLimit, 15);
  // After both calls, all 15 dropped blocks are back in the pool.
  EXPECT_EQ(pool.CanGetBuffersFromPool() + engine->CanGetBlocks(), kPoolCount);
}

TEST_F(EngineFixture, BlocksOutsidePlaybackGoBackToThePool) {
  Make();
  auto blocks = Take(4);
  // Outside PLAY the blocks are not queued: one report is made and all four blocks return to the
  // pool.
  engine->PlayPCMArray(blocks.data(), 4);
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0], "PlayPCMArray: mode is STOP; must be PLAY");
  engine->PlayPCMArray(blocks.data(), 0);  // nothing at all for no blocks
  EXPECT_EQ(Errors().size(), 1u);
  EXPECT_EQ(pool.CanGetBuffersFromPool(), kPoolCount);
}

// ---- Settings ------------------------------------------------------------------------------------

TEST_F(EngineFixture, ACaptureSettingChangeRestartsTheStreamOnTheNewDevice) {
  Make();
  engine->CaptStart();
  ASSERT_EQ(Opens(), 1);
  EXPECT_EQ(LastDevice(), 0);
  // Changing the capture device while capturing reopens the stream on device 2, the "other" entry,
  // and keeps CAPT mode.
  engine->SetCaptDeviceName(u"ALSA:other");
  EXPECT_EQ(Opens(), 2);
  EXPECT_EQ(LastDevice(), 2);
  EXPECT_EQ(engine->Mode(), AMODE_CAPT);
  // At 8000 Hz the quality only stores.
  engine->SetCaptQuality(acq_LOW);
  EXPECT_EQ(Opens(), 2);
  EXPECT_EQ(engine->CaptQuality(), acq_LOW);
  // Five unchanged values: nothing, not even the DTMF settings.
  TVaqAudioParams same = params;
  same.CaptDeviceName = u"ALSA:other";
  same.CaptQuality = acq_LOW;
  same.CaptDTMFSilenceThreshold = 1234;
  // Device and quality already match the engine, and a changed DTMF threshold alone triggers
  // nothing, so the threshold is not applied.
  engine->CaptParams(same);
  EXPECT_EQ(Opens(), 2);
  EXPECT_NE(engine->CaptDtmfSilenceThreshold(), 1234);
  // A changed factor restarts with the new geometry.
  same.aud_CaptFactor = 3;
  engine->CaptParams(same);
  EXPECT_EQ(Opens(), 3);
  // Factor 3 means 3 blocks of 320 frames per card buffer. The threshold passed in the same call
  // now takes effect.
  EXPECT_EQ(LastFrames(), 3u * 320u);
  EXPECT_EQ(engine->CaptDtmfSilenceThreshold(), 1234);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(EngineFixture, PlayFactorChangeIsAnnouncedInBothPaths) {
  Make();
  engine->SetPlayFactor(3);  // stopped: stores
  EXPECT_EQ(factorChanged, 1);
  EXPECT_EQ(Opens(), 0);
  engine->PlayStart(0, 1200, false);
  ASSERT_EQ(Opens(), 1);
  engine->SetPlayFactor(4);  // playing: restarts
  EXPECT_EQ(factorChanged, 2);
  EXPECT_EQ(Opens(), 2);
  EXPECT_EQ(LastFrames(), 4u * 320u);
  {
    std::lock_guard<std::mutex> lock(evLock);
    // A restart while playing reports kAudioMaxQueued through OnPlayMax at least once.
    EXPECT_NE(std::find(playMax.begin(), playMax.end(), kAudioMaxQueued), playMax.end());
  }
  engine->SetPlayFactor(4);  // unchanged
  EXPECT_EQ(factorChanged, 2);
}

TEST_F(EngineFixture, ReinitRestartsTheLibraryBeforeEachLookup) {
  params.aud_ReinitAudioEngine = true;
  Make();
  engine->CaptStartBack();
  EXPECT_EQ(reinits, 1);
  engine->CaptStop();
  {
    auto lock = lib->Lock();
    EXPECT_EQ(lib->Initialized, 1);  // stopped and started again, never twice at once
    lib->InitResult = kPaNotInitialized;  // the library does not start again
  }
  engine->CaptStartBack();
  // With the library failing to start, no device is found: the index is -1 and the last report is
  // that no input device is available.
  EXPECT_EQ(engine->DeviceIdx(), -1);
  ASSERT_GE(Errors().size(), 2u);
  EXPECT_EQ(Errors().back(), "No any available input (capture) audio devices");
  engine->CaptStop();
  {
    auto lock = lib->Lock();
    lib->InitResult = kPaNoError;
  }
  engine->CaptStartBack();  // tries again and finds the device
  // The next start, with the library starting again, finds device 0, so a failed start is not
  // kept.
  EXPECT_EQ(engine->DeviceIdx(), 0);
}

TEST(AudioEngineConversions, BlocksFactorsRoundToNearest) {
  // (t + F * 20) div (F * 40)
  struct Case {
    int32_t t, f, blocks;
  };
  const Case cases[] = {{0, 1, 0},  {19, 1, 0}, {20, 1, 1}, {59, 1, 1},  {60, 1, 2},
                        {39, 2, 0}, {40, 2, 1}, {119, 2, 1}, {120, 2, 2}, {0, 5, 0},
                        {99, 5, 0}, {100, 5, 1}, {299, 5, 1}, {300, 5, 2}};
  // A new engine per case, created with that factor for both directions and no event callback.
  for (const Case& c : cases) {
    TKwaPoolBuffers pool(640, 16);
    auto lib = std::make_shared<TFakeAudioLibrary>();
    TVaqAudioParams p;
    p.aud_CaptFactor = c.f;
    p.aud_PlayFactor = c.f;
    auto e = TVaqAudioPA::Create(0, u"", &pool, p, nullptr, lib);
    // At factor 2, 39 ms gives (39 + 40) div 80 = 0 blocks and 40 ms gives (40 + 40) div 80 = 1.
    EXPECT_EQ(e->BlocksFactorCapt(c.t), c.blocks) << c.t << " " << c.f;
    EXPECT_EQ(e->BlocksFactorPlaySCBlocks(c.t), c.blocks) << c.t << " " << c.f;
    // The time form rounds to whole blocks and converts them back to milliseconds at F * 40 each.
    EXPECT_EQ(e->BlocksFactorPlaySCTime(c.t), c.blocks * c.f * 40);
    // Blocks to time needs no rounding: 3 blocks at factor F last 3 * F * 40 ms.
    EXPECT_EQ(e->BlocksTimeFactorCaptSC(3), 3 * c.f * 40);
  }
}

TEST(AudioEngineConversions, PeakAmplitude) {
  const int16_t minOnly[] = {-32768};
  const int16_t mixed[] = {5, -300, 299, 0};
  // -32768 has no positive int16 counterpart, so the peak is held at 32767.
  EXPECT_EQ(VaqPeakAmplitude(minOnly, 1), 32767);
  EXPECT_EQ(VaqPeakAmplitude(mixed, 4), 300);
  // A count of zero or below gives 0 without reading the samples.
  EXPECT_EQ(VaqPeakAmplitude(mixed, 0), 0);
  EXPECT_EQ(VaqPeakAmplitude(mixed, -1), 0);
}

}  // namespace
