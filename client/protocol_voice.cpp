// Voice in the protocol thread: sound markers decoded into pool buffers and queued in the
// received-voice ring between a play start and a play stop, and captured blocks from the transmit
// FIFO encoded and paced out to the server at one block per 40 ms.
#include <algorithm>
#include <cstring>
#include <exception>

#include "audio/gsm.hpp"
#include "client/protocol.hpp"
#include "vaq/extflags.hpp"
#include "vaq/linkattr.hpp"
#include "vaq/logininfo.hpp"

const TVaqGSMBlock VaqGsmSilenceBlock = {
    0x20, 0x48, 0x17, 0xd6, 0x84, 0x02, 0x80, 0x24, 0x49, 0x92, 0x24, 0x89, 0x02,
    0x80, 0x24, 0x49, 0x92, 0x24, 0x89, 0x02, 0x80, 0x24, 0x49, 0x92, 0x24, 0x89,
    0x02, 0x80, 0x24, 0x49, 0x92, 0x24, 0x09, 0x82, 0x74, 0x61, 0x4d, 0x28, 0x00,
    0x48, 0x92, 0x24, 0x49, 0x92, 0x28, 0x00, 0x48, 0x92, 0x24, 0x49, 0x92, 0x28,
    0x00, 0x48, 0x92, 0x24, 0x49, 0x92, 0x28, 0x00, 0x48, 0x92, 0x24, 0x49, 0x92};

namespace {

constexpr int32_t kBlockMs = 40;
constexpr int32_t kFrameBlocks = 5;
constexpr int32_t kPcmBytes = static_cast<int32_t>(sizeof(TVaqPCMBlock));

// The speaker of a sound marker that names nobody: a cleared record.
const TVaqClientRec& EmptySpeaker() {
  static const TVaqClientRec rec = [] {
    TVaqClientRec r;
    VaqClientRecClear(r);
    return r;
  }();
  return rec;
}

TVaqProtoListFormat ListFormat(uint32_t aFlags) {
  return static_cast<TVaqProtoListFormat>(aFlags & VAQ_EXT_LIST_FORMAT_MASK);
}

bool HasSpeakerInfo(uint32_t aFlags) {
  return (aFlags & (VAQ_EXT_SPEAKER_INFO | VAQ_EXT_CACHE_LIST)) != 0;
}

}  // namespace

// ---- Received voice ---------------------------------------------------------------------------

void TVaqProtocol::MarkerSound(bool aShort) {
  const int32_t blocks = aShort ? 1 : kFrameBlocks;
  ReadFixed(&f_GSMDataRx, 2 + blocks * static_cast<int32_t>(sizeof(TVaqGSMBlock)));
  f_CurFrameTick = f_LastLoopTick;
  if (!f_RxEffEnabled) return;

  // The speaker: named by the list entry, or by the speaker info where no list is kept.
  const uint32_t flags = f_Values.f_ExtProtoFlagsWork;
  const TVaqClientRec* speaker = &EmptySpeaker();
  const TVaqProtoListFormat format = ListFormat(flags);
  if (format == fplf_NOLIST || format == fplf_COUNT) {
    if (HasSpeakerInfo(flags) && f_SpeakerInfoSet) speaker = &f_SpeakerInfoRec;
  } else {
    const int32_t index = VaqGetBE16(&f_GSMDataRx.RxData.CRLF_OR_SI) - 1;
    if (index >= 0 && index < static_cast<int32_t>(f_ClientsArray.size()))
      speaker = &f_ClientsArray[static_cast<size_t>(index)];
  }

  const TVaqProtocolState state = f_Values.f_State;
  switch (state) {
    case PROTO_STATE_LOGIN_SEQ:
      return;
    case PROTO_STATE_RX:
      if (speaker->cr_ClientIdU != f_RxActiveClientIdU) {
        // RxEnd may fire events that touch the list; the record is copied first.
        const TVaqClientRec next = *speaker;
        RxEnd();
        RxStart(next);
      }
      break;
    case PROTO_STATE_TX_REQ_WAITS_APPROVE:
      TxRejectedCleanup();
      RxStart(*speaker);
      break;
    case PROTO_STATE_IDLE:
      RxStart(*speaker);
      break;
    case PROTO_STATE_TX:
      TxAbortedByServer();
      RxStart(*speaker);
      break;
    default:
      if (Events.OnWarning)
        Events.OnWarning(UStr(aShort ? u"Got marker SOUND_SHORT(81H) in state "
                                     : u"Got marker SOUND(2) in state ") +
                         UStr(VaqProtocolStateName(state)));
      return;
  }

  f_StatBlocks += blocks;

  // Alignment: voice that lags real time by the configured time or more is skipped in whole
  // blocks, so that the listener catches up with the speaker.
  if (f_Settings.RxAlignEnabled) {
    if (f_SkipBlocks <= 0) {
      f_SkipBlocks = 0;
      f_RealTime = static_cast<int32_t>(f_CurFrameTick - f_StatStartTick);
      const int64_t excess = f_RealTime - f_SoundTime;
      // Our choice: an excess below one block skips nothing and is not reported (a threshold
      // below 40 ms would otherwise report 0 ms again and again).
      if (excess >= f_Settings.RxAlignTime && excess >= kBlockMs) {
        f_SkipBlocks = static_cast<int32_t>(excess / kBlockMs);
        const int32_t skippedMs = f_SkipBlocks * kBlockMs;
        if (Events.OnRxSkipTime) Events.OnRxSkipTime(skippedMs);
        f_SoundTime += skippedMs;
      }
    }
    if (f_SkipBlocks > 0) {
      f_SkipBlocks = std::max(f_SkipBlocks - blocks, 0);
      return;
    }
  }
  f_SoundTime += static_cast<int64_t>(blocks) * kBlockMs;
  RxDecodeFrame(blocks);
}

TGSM49Processor& TVaqProtocol::RxCodec() {
  // A codec state of its own: libgsm keeps speech history in the state, and the encoder's would
  // colour the first received frames after a transmission.
  if (!f_GSMRx) f_GSMRx = std::make_unique<TGSM49Processor>();
  return *f_GSMRx;
}

void TVaqProtocol::RxDecodeFrame(int32_t aBlocks) {
  std::array<void*, kFrameBlocks> bufs{};
  const int32_t got = e_Pool.GetBufferArrayFromPool(bufs.data(), aBlocks);
  if (got < aBlocks) {
    (void)e_Pool.ReturnBufferArrayToPool(bufs.data(), got);
    if (Events.OnBufferPoolUnderflow) Events.OnBufferPoolUnderflow();
    return;
  }
  TGSM49Processor& codec = RxCodec();
  bool bad = false;
  int32_t next = 0;  // buffers from here on are still ours
  try {
    for (; next < aBlocks; ++next) {
      auto* pcm = static_cast<TVaqPCMBlock*>(bufs[static_cast<size_t>(next)]);
      const TVaqGSMBlock& gsm = f_GSMDataRx.RxData.GSMFrame[static_cast<size_t>(next)];
      int rc = 0;
      if (f_Settings.GsmPassMode)
        VaqGsmPassEncode(gsm, *pcm);
      else
        rc = f_RxDecode ? f_RxDecode(gsm, *pcm) : codec.DecodeBlock49(gsm, *pcm);
      if (rc != 0) {
        e_Pool.ReturnBufferToPool(pcm);
        bufs[static_cast<size_t>(next)] = nullptr;
        codec.Reset49();
        bad = true;
        continue;
      }
      if (e_Writer != nullptr && e_Writer->AllowServer()) e_Writer->WriterData(pcm, kPcmBytes);
      // A reception whose start was refused loses its blocks as well; a queued start keeps one
      // entry free for its stop.
      const bool queued = !f_RxDropping && RxRingRoom(f_RxStartQueued ? 2 : 1) &&
                          e_Flat.AddRxData(pcm);
      bufs[static_cast<size_t>(next)] = nullptr;
      if (!queued) {
        e_Pool.ReturnBufferToPool(pcm);
        continue;
      }
      if (Events.OnRxData) Events.OnRxData();
    }
  } catch (...) {
    // The buffers not yet handed on go back before the error goes on.
    for (void* b : bufs)
      if (b != nullptr) (void)e_Pool.ReturnBufferArrayToPool(&b, 1);
    throw;
  }
  if (bad && Events.OnWarning) Events.OnWarning(u"Bad GSM blocks");
}

void TVaqProtocol::RxStart(const TVaqClientRec& aSpeaker) {
  SetState(PROTO_STATE_RX);
  f_SoundTime = 0;
  f_RealTime = 0;
  f_SkipBlocks = 0;
  f_StatStartTick = f_CurFrameTick;
  f_StatEndTick = f_CurFrameTick;
  f_StatBlocks = 0;
  f_Stat_Loops = 0;
  f_Stat_Waits = 0;
  f_RxActiveClientIdU = aSpeaker.cr_ClientIdU;
  f_RxActiveBlackListed = false;
  f_RxStartQueued = false;
  f_RxDropping = false;

  if (e_Writer != nullptr && e_Writer->AllowServer()) {
    e_Writer->SetClientIdU(aSpeaker.cr_ClientIdU);
    e_Writer->WriterPrepare(fsd_fromServer, aSpeaker.cr_BandChannel, aSpeaker.cr_Country,
                            aSpeaker.cr_CityCityPart, aSpeaker.cr_CallsignOpname,
                            aSpeaker.cr_Description);
    e_Writer->WriterApprove();
  }

  // A speaker on the no-sound list gets no play start (and so no play stop); the ids are known
  // only where the list or the speaker info names the speaker.
  const uint32_t flags = f_Values.f_ExtProtoFlagsWork;
  const TVaqProtoListFormat format = ListFormat(flags);
  if (!aSpeaker.cr_ClientIdU.empty() &&
      (format == fplf_VAQ || format == fplf_DIFF || HasSpeakerInfo(flags))) {
    int32_t index = 0;
    if (f_NoSoundIdList.Find(PaddedKeyFromString(UToUtf8(aSpeaker.cr_ClientIdU)), index)) {
      f_RxActiveBlackListed = true;
      return;
    }
  }

  // The start goes in only with room for its stop behind it; otherwise the whole reception is
  // dropped from the ring (start, data and stop), so the consumer never sees half of one.
  if (RxRingRoom(2) && e_Flat.AddRxStarted(aSpeaker))
    f_RxStartQueued = true;
  else
    f_RxDropping = true;
  if (Events.OnRxStart) Events.OnRxStart(aSpeaker);
}

void TVaqProtocol::RxEnd() {
  SetState(PROTO_STATE_IDLE);
  f_RxActiveClientIdU.clear();
  if (e_Writer != nullptr && e_Writer->AllowServer()) e_Writer->WriterClose();
  if (f_RxActiveBlackListed) {
    f_RxActiveBlackListed = false;
    return;
  }
  RxQueueStop();
  if (Events.OnRxStop) Events.OnRxStop(RxStatistic());
}

TVaqProtocolStatistic TVaqProtocol::RxStatistic() const {
  TVaqProtocolStatistic s;
  s.prstat_TotalTicks = f_StatEndTick - f_StatStartTick;
  s.prstat_SoundTicks = static_cast<uint32_t>(f_StatBlocks) * kBlockMs;
  s.prstat_Loops = f_Stat_Loops;
  s.prstat_Waits = f_Stat_Waits;
  return s;
}

void TVaqProtocol::RxQueueStop() {
  f_StatEndTick = Now();
  const bool owed = f_RxStartQueued;
  f_RxStartQueued = false;
  f_RxDropping = false;
  if (!owed) return;  // the start never reached the ring: its stop goes with it
  const TVaqProtocolStatistic s = RxStatistic();
  // The room kept free for the stop can have been taken by a client-list snapshot; then the
  // stop waits for the consumer to make room instead of the connection being dropped.
  RxFlushPendingStop();
  if (!f_RxStopPending &&
      e_Flat.AddRxStop(s.prstat_TotalTicks, s.prstat_SoundTicks, s.prstat_Loops, s.prstat_Waits))
    return;
  f_RxStopPending = true;
  f_RxPendingStop = s;
}

void TVaqProtocol::RxFlushPendingStop() {
  if (!f_RxStopPending) return;
  const TVaqProtocolStatistic& s = f_RxPendingStop;
  if (e_Flat.AddRxStop(s.prstat_TotalTicks, s.prstat_SoundTicks, s.prstat_Loops, s.prstat_Waits))
    f_RxStopPending = false;
}

bool TVaqProtocol::RxRingRoom(int32_t aEntries) {
  // A waiting stop goes first, so that nothing of a later reception overtakes it.
  RxFlushPendingStop();
  return !f_RxStopPending && e_Flat.GetFreeCount() >= aEntries;
}

// ---- Transmitted voice ------------------------------------------------------------------------

void TVaqProtocol::TxPrepare() {
  f_WaitTxFirstFrameLock = true;
  f_StatStartTick = Now();
  f_StatEndTick = f_StatStartTick;
  f_StatBlocks = 0;
  f_Stat_Loops = 0;
  f_Stat_Waits = 0;
  f_TxWaitsEndStatus = ptwes_NONE;
  if (e_Writer != nullptr && e_Writer->AllowRadio()) {
    const TVaqLoginInfo* login = e_Attr.LoginInfo();
    if (login != nullptr)
      e_Writer->WriterPrepare(fsd_fromRadio, login->li_BandChannel(), login->li_Country(),
                              login->li_CityCityPart(), login->li_CallsignOpname(),
                              login->li_Description());
  }
}

void TVaqProtocol::TxCloseRecording() {
  if (e_Writer != nullptr && e_Writer->AllowRadio()) e_Writer->WriterClose();
}

void TVaqProtocol::TxApprove() {
  SetState(PROTO_STATE_TX);
  f_TxApprovedTick = f_LastLoopTick;
  try {
    if (Events.OnTxApproved) Events.OnTxApproved();
  } catch (const std::exception& e) {
    if (Events.OnError) Events.OnError(ExceptionText(e));
    TxRejectedCleanup();
  }
}

void TVaqProtocol::TxNotApproved() {
  if (Events.OnTxNotApproved) Events.OnTxNotApproved();
}

void TVaqProtocol::TxRejectedCleanup() {
  // On the disconnect path the session stays DISCONNECTING: it is not idle, and the owner's
  // handler must not find it logged in.
  if (f_Values.f_State != PROTO_STATE_DISCONNECTING) SetState(PROTO_STATE_IDLE);
  TxResetEncoding();
  TxCloseRecording();
  if (Events.OnTxRejected) Events.OnTxRejected();
}

void TVaqProtocol::TxAbortedByServer() {
  // The server ended our transmission; tell it that we listen again.
  QueueCode(mqc_RxRequest);
  SetState(PROTO_STATE_IDLE);
  f_StatEndTick = f_Values.f_Last_ServerActivity;
  TxResetEncoding();
  TxCloseRecording();
  if (Events.OnTxAbortedByServer) Events.OnTxAbortedByServer();
}

void TVaqProtocol::TxStopFromManager() {
  const TVaqProtocolState state = f_Values.f_State;
  TxResetEncoding();
  // Only a transmission or a request is stopped. In any other state (a reception that began
  // while our request was pending, for one) a stop line would cut that reception in two.
  if (state != PROTO_STATE_TX_REQ_WAITS_APPROVE && state != PROTO_STATE_TX) return;
  TxCloseRecording();
  SetState(PROTO_STATE_IDLE);
  SendRxReady();
}

void TVaqProtocol::TxResetEncoding() {
  if (f_EncBlocksToEncode > 0)
    (void)e_Pool.ReturnBufferArrayToPool(f_EncBufs.data(), f_EncBlocksToEncode);
  f_EncBufs.fill(nullptr);
  f_EncBlocksToEncode = 0;
  f_EncBlocksEncoded = 0;
  f_EncodedGSMFrames = 0;
  e_TxPtrs.Clear();
  if (f_GsmPassExtractor) f_GsmPassExtractor->Reset();
}

void TVaqProtocol::TxAppendSilence() {
  f_GSMDataTx.TxData.GSMFrame[static_cast<size_t>(f_EncodedGSMFrames)] = VaqGsmSilenceBlock;
  ++f_EncodedGSMFrames;
}

void TVaqProtocol::TxSendFrame() {
  // The frame size follows the work flags in force now (a network change can alter them while
  // blocks wait in the frame): with ShortFrames every waiting block goes out as a line of its
  // own, otherwise five go out together.
  const uint32_t flags = f_Values.f_ExtProtoFlagsWork;
  const bool shortFrames = (flags & VAQ_EXT_SHORT_FRAMES) != 0;
  const int32_t waiting = f_EncodedGSMFrames;
  if (!shortFrames && waiting < kFrameBlocks) return;
  f_EncodedGSMFrames = 0;
  const std::string_view head = shortFrames ? VaqLineVoiceShort : VaqLineVoiceFull;
  std::memcpy(f_GSMDataTx.Cmd.data(), head.data(), 3);
  std::memcpy(&f_GSMDataTx.TxData.CRLF_OR_SI, head.data() + 3, 2);
  auto& frame = f_GSMDataTx.TxData.GSMFrame;
  const int32_t lines = shortFrames ? waiting : 1;
  for (int32_t i = 0; i < lines; ++i) {
    if (shortFrames && i > 0) frame[0] = frame[static_cast<size_t>(i)];
    WriteLine(std::string_view(reinterpret_cast<const char*>(&f_GSMDataTx),
                               shortFrames ? VaqVoiceLineShortSize : VaqVoiceLineFullSize));
    // Without sound acknowledgements the server stays silent while we talk; our own voice keeps
    // the activity time-out from firing.
    if ((flags & VAQ_EXT_SOUND_ACK) == 0) NoteServerActivity();
  }
}

void TVaqProtocol::TxPacing() {
  const bool shortFrames = (f_Values.f_ExtProtoFlagsWork & VAQ_EXT_SHORT_FRAMES) != 0;

  // 1. The first frame is due as soon as there is something to send.
  if (f_WaitTxFirstFrameLock) {
    if (f_EncBlocksEncoded >= f_EncBlocksToEncode && e_TxPtrs.Count() == 0) return;
    f_LastTxTick = f_LastLoopTick - static_cast<TKwaTick32>(shortFrames ? kBlockMs
                                                                       : kFrameBlocks * kBlockMs);
    f_WaitTxFirstFrameLock = false;
  }

  // 2. and 3. One block per due 40 ms slot, sent as the frame size asks.
  const int32_t elapsed = static_cast<int32_t>(f_LastLoopTick - f_LastTxTick);
  int32_t due = elapsed > 0 ? elapsed / kBlockMs : 0;
  bool dataLeft = true;
  while (due > 0) {
    if (f_EncBlocksEncoded >= f_EncBlocksToEncode) {
      std::array<TKwaPoolBufferPtr, VaqProtocolTxPull> pulled;
      const int32_t n = e_TxPtrs.PullDataArray(pulled.data(), VaqProtocolTxPull);
      for (int32_t i = 0; i < n; ++i)
        f_EncBufs[static_cast<size_t>(i)] = pulled[static_cast<size_t>(i)].release();
      f_EncBlocksToEncode = n;
      f_EncBlocksEncoded = 0;
      if (n == 0) {
        dataLeft = false;
        break;
      }
    }
    auto& pcm = *static_cast<TVaqPCMBlock*>(f_EncBufs[static_cast<size_t>(f_EncBlocksEncoded)]);
    ++f_EncBlocksEncoded;
    bool got = false;
    auto& place = f_GSMDataTx.TxData.GSMFrame[static_cast<size_t>(f_EncodedGSMFrames)];
    if (!f_Settings.GsmPassMode) {
      f_GSM->EncodeBlock49(pcm, place);
      if (e_Writer != nullptr && e_Writer->AllowRadio()) e_Writer->WriterData(&pcm, kPcmBytes);
      got = true;
    } else {
      if (f_GsmPassExtractor->CanPut()) f_GsmPassExtractor->Put(pcm);
      if (const TVaqGSMBlock* gsm = f_GsmPassExtractor->GetGsm()) {
        place = *gsm;
        got = true;
      }
    }
    // A used-up batch goes back to the pool in one call.
    if (f_EncBlocksEncoded >= f_EncBlocksToEncode) {
      (void)e_Pool.ReturnBufferArrayToPool(f_EncBufs.data(), f_EncBlocksToEncode);
      f_EncBufs.fill(nullptr);
      f_EncBlocksToEncode = 0;
      f_EncBlocksEncoded = 0;
    }
    --due;
    if (!got) continue;
    ++f_EncodedGSMFrames;
    ++f_StatBlocks;
    f_LastTxTick += kBlockMs;
    if (shortFrames || f_EncodedGSMFrames == kFrameBlocks) TxSendFrame();
  }
  if (dataLeft) dataLeft = f_EncBlocksEncoded < f_EncBlocksToEncode || e_TxPtrs.Count() > 0;

  // 4. The end of the data: the last frame is filled up with silence, one block per due slot.
  if (!dataLeft && f_TxWaitsEndStatus == ptwes_WAITING) {
    if (!shortFrames) {
      while (f_EncodedGSMFrames > 0 && f_EncodedGSMFrames < kFrameBlocks && due > 0) {
        TxAppendSilence();
        --due;
        f_LastTxTick += kBlockMs;
      }
      if (f_EncodedGSMFrames == kFrameBlocks) TxSendFrame();
    } else if (f_EncodedGSMFrames > 0) {
      TxSendFrame();  // blocks left from before a change to ShortFrames
    }
    if (f_EncodedGSMFrames == 0) {
      f_TxWaitsEndStatus = ptwes_FIXED;
      f_StatEndTick = f_LastLoopTick;
      if (Events.OnTxDataEnded) Events.OnTxDataEnded();
    }
  }
}
