// The parts' events as the manager takes them: queue records and info lines.
//
// A sink runs in the thread of the part that reports. It touches only what is safe from any
// thread: it fills a record and posts it (which wakes the manager), or pushes a line to the info
// FIFO and posts mqc_Info. The manager thread does the rest when it handles the record.
#include "client/manager.hpp"

#include "base/strings.hpp"
#include "base/text.hpp"
#include "vaq/clienttext.hpp"

void TVaqManager::PostRecord(TVaqCLIManagerQueueRecordPtr aRecord) {
  // Every record goes into f_Queue, and the wait object is passed along so the manager thread
  // wakes for it.
  VaqPostManagerQueueRecord(*f_Queue, std::move(aRecord), f_Wait.get());
}

void TVaqManager::PostCode(TVaqCLIManagerQueueCommand aCode) {
  // Builds a record that carries only its command code, for events with no data.
  PostRecord(std::make_unique<TVaqCLIManagerQueueRecord>(aCode));
}

void TVaqManager::PostInfoLine(UView aText) {
  // The line is pushed before the record is posted, so the line is already in the FIFO when the
  // manager handles mqc_Info.
  f_OnInfo_Fifo->PushData(UStr(aText));
  PostCode(mqc_Info);
}

void TVaqManager::RaiseOnInfo() {
  // One record per line, but the handler takes every waiting line: later records find none.
  if (f_OnInfo_Fifo->Count() > 0) RaiseSync(f_Events.OnInfo);
}

TVaqCLIManagerQueueRecordPtr TVaqManager::NewRecord(TVaqCLIManagerQueueCommand aCode) {
  return std::make_unique<TVaqCLIManagerQueueRecord>(aCode);
}

void TVaqManager::WireEvents() {
  // The protocol and the signaler are each wired only if they exist. Cache logging is switched
  // here too, and stays off without a configuration.
  if (f_Proto) {
    WireProtocolEvents(f_Proto->Events);
    f_Proto->SetLogCache(p_Cfg != nullptr && p_Cfg->System.sys_LogCache);
  }
  if (f_Signaler) WireSignalerEvents(*f_Signaler);
}

void TVaqManager::WireProtocolEvents(TVaqProtocolEvents& rEvents) {
  // code, line and withTick build handlers. The first posts a bare code, the second a prefixed
  // info line, and the third a code with the event's tick in mqr_Int1.
  const auto code = [this](TVaqCLIManagerQueueCommand aCode) {
    return [this, aCode] { PostCode(aCode); };
  };
  const auto line = [this](const char16_t* aPrefix) {
    // The prefixes passed in are string literals, so the captured pointers stay valid as long as
    // the handlers do.
    return [this, aPrefix](const UStr& aText) { PostInfoLine(aPrefix + aText); };
  };
  const auto withTick = [this](TVaqCLIManagerQueueCommand aCode) {
    return [this, aCode](TKwaTick32 aTick) {
      auto r = NewRecord(aCode);
      r->mqr_Int1 = static_cast<int32_t>(aTick);
      PostRecord(std::move(r));
    };
  };
  // A client record as the cache lines show it.
  const UChar delimiter = p_Cfg ? p_Cfg->System.sys_LogClientListDelimiter : u';';
  const auto clientText = [delimiter](const TVaqClientRec& aRec) {
    TStringBldU b;
    // The field selection text is passed to FormatClientRecord as it stands, the same for every
    // client line.
    FormatClientRecord(b, aRec, delimiter, u"OCBDNI");
    return StrBldToString(b);
  };
  const auto cacheLine = [this, clientText](const char16_t* aPrefix) {
    return [this, clientText, aPrefix](int32_t aIndex, const TVaqClientRec& aRec) {
      // For example, the prefix "PROTO: got cache element [" and index 3 give "PROTO: got cache
      // element [3]: " followed by the client text.
      PostInfoLine(aPrefix + IntToStrW(aIndex) + u"]: " + clientText(aRec));
    };
  };
  const auto clientLine = [this, clientText](const char16_t* aPrefix) {
    return [this, clientText, aPrefix](const TVaqClientRec& aRec) {
      PostInfoLine(aPrefix + clientText(aRec));
    };
  };

  TVaqLoginEvents& login = rEvents.Login;
  // Handlers with data build their own record. Numbers go to mqr_Int1 or mqr_Int2, and texts to
  // mqr_Uni1 or mqr_Uni2.
  login.OnHandshaking = [this](int32_t aClientVersion, const UStr& aDebug) {
    auto r = NewRecord(mqc_ProtoOut_Handshaking);
    r->mqr_Int1 = aClientVersion;
    r->mqr_Uni1 = aDebug;
    PostRecord(std::move(r));
  };
  login.OnHandshaked = [this](int32_t aLastClientVersion, int32_t aServerVersion,
                              const UStr& aText) {
    auto r = NewRecord(mqc_ProtoOut_Handshaked);
    r->mqr_Int1 = aLastClientVersion;
    r->mqr_Int2 = aServerVersion;
    r->mqr_Uni1 = aText;
    PostRecord(std::move(r));
  };
  login.OnLoggingIn1 = code(mqc_ProtoOut_LoggingIn1);
  login.OnLoggedIn1 = [this](TVaqClientPrivilege aPrivilege) {
    auto r = NewRecord(mqc_ProtoOut_LoggedIn1);
    r->mqr_Int1 = static_cast<int32_t>(aPrivilege);
    PostRecord(std::move(r));
  };
  login.OnLogin2 = code(mqc_ProtoOut_LoggingIn2);
  login.OnLogged2 = code(mqc_ProtoOut_LoggedIn2);
  login.OnLogin3 = code(mqc_ProtoOut_LoggingIn3);
  login.OnProtocolAnswerWrong = [this](const UStr& aWrongPassword, const UStr& aMessage) {
    auto r = NewRecord(mqc_ProtoOut_AnswerWrong);
    r->mqr_Uni1 = aWrongPassword;  // for the login-answer handling only, never for a log line
    r->mqr_Uni2 = aMessage;
    PostRecord(std::move(r));
  };
  // The block, duplicate and error answers carry only a message, kept in mqr_Uni2 as with the
  // wrong-password answer.
  const auto answer = [this](TVaqCLIManagerQueueCommand aCode) {
    return [this, aCode](const UStr& aMessage) {
      auto r = NewRecord(aCode);
      r->mqr_Uni2 = aMessage;
      PostRecord(std::move(r));
    };
  };
  login.OnProtocolAnswerBlock = answer(mqc_ProtoOut_AnswerBlock);
  login.OnProtocolAnswerDupl = answer(mqc_ProtoOut_AnswerDupl);
  login.OnProtocolAnswerError = answer(mqc_ProtoOut_AnswerError);
  login.OnProtocolError = [this](int32_t aCode, const UStr& aMessage, const UStr& aDebug) {
    auto r = NewRecord(mqc_ProtoOut_ProtocolError);
    r->mqr_Int1 = aCode;
    r->mqr_Uni1 = aMessage;
    r->mqr_Uni2 = aDebug;
    PostRecord(std::move(r));
  };
  login.ProtoOnConnectError = [this](const UStr& aText) {
    auto r = NewRecord(mqc_ProtoOut_ServerConnectError);
    r->mqr_Uni1 = aText;
    PostRecord(std::move(r));
  };

  // Protocol log events become info lines with a severity and source prefix: an error text "x"
  // becomes "ERROR: PROTO: x".
  rEvents.OnError = line(u"ERROR: PROTO: ");
  rEvents.OnWarning = line(u"WARNING: PROTO: ");
  rEvents.OnInfo = line(u"PROTO: ");
  rEvents.OnProxyConnecting = [this](TVaqProxyType aType, const UStr& aAddress, int32_t aPort) {
    auto r = NewRecord(mqc_ProtoOut_ProxyConnecting);
    r->mqr_Int1 = static_cast<int32_t>(aType);
    r->mqr_Uni1 = aAddress;
    r->mqr_Int2 = aPort;
    PostRecord(std::move(r));
  };
  rEvents.OnProxyConnected = code(mqc_ProtoOut_ProxyConnected);
  rEvents.OnProxyConnectError = [this](TVaqProxyType aType, const UStr& aText) {
    auto r = NewRecord(mqc_ProtoOut_ProxyConnectError);
    r->mqr_Int1 = static_cast<int32_t>(aType);
    r->mqr_Uni1 = aText;
    PostRecord(std::move(r));
  };
  rEvents.OnConnecting = [this](const UStr& aAddress, int32_t aPort) {
    auto r = NewRecord(mqc_ProtoOut_ServerConnecting);
    r->mqr_Uni1 = aAddress;
    r->mqr_Int1 = aPort;
    PostRecord(std::move(r));
  };
  rEvents.OnConnected = code(mqc_ProtoOut_ServerConnected);
  rEvents.OnPeerDisconnected = code(mqc_ProtoOut_PeerDisconnected);
  rEvents.OnDisconnecting = code(mqc_ProtoOut_Disconnecting);
  rEvents.OnDisconnected = code(mqc_ProtoOut_Disconnected);
  rEvents.OnServerTimeout = code(mqc_ProtoOut_ServerTimedout);
  rEvents.OnNetChanged = code(mqc_ProtoOut_NetChanged);
  rEvents.OnLogged3 = code(mqc_ProtoOut_LoggedIn3);
  rEvents.OnProtocolInitiated = code(mqc_ProtoOut_VaqProtocolInitiated);
  rEvents.OnUnknownMarker = [this](uint8_t aMarker) {
    auto r = NewRecord(mqc_ProtoOut_UnknownMarker);
    r->mqr_Int1 = aMarker;
    PostRecord(std::move(r));
  };
  rEvents.OnKeepalive = code(mqc_ProtoOut_KeepAlive);

  // The client list and the received voice travel in the ring; the record only wakes the drain.
  rEvents.OnClientsArray = code(mqc_ProtoOut_RxQueue);
  // The table arrays post their code together with the event's tick.
  rEvents.OnNetworksArray = withTick(mqc_ProtoOut_NetworksArray);
  rEvents.OnAdminsArray = withTick(mqc_ProtoOut_AdminsArray);
  rEvents.OnRightsArray = withTick(mqc_ProtoOut_RightsArray);
  rEvents.OnBlocksArray = withTick(mqc_ProtoOut_BlocksArray);
  rEvents.OnMutesArray = withTick(mqc_ProtoOut_MutesArray);
  rEvents.OnModesArray = withTick(mqc_ProtoOut_ModesArray);
  rEvents.OnNoticesArray = withTick(mqc_ProtoOut_NoticesArray);

  rEvents.OnMessageFromServer = code(mqc_ProtoOut_MessageFromServer);
  rEvents.OnChannelMessageBack = [this](std::unique_ptr<TVaqMessage> aMessage) {
    auto r = NewRecord(mqc_BackMessageFromChannelToGUI);
    // Ownership of the message object moves into the record, and with it to whoever handles the
    // record.
    r->mqr_Obj1 = std::move(aMessage);
    PostRecord(std::move(r));
  };

  rEvents.OnSpeakerInfo = clientLine(u"PROTO: speaker: ");
  rEvents.OnMessengerInfo = clientLine(u"PROTO: messenger: ");
  rEvents.OnCacheSet = cacheLine(u"PROTO: got cache element [");
  rEvents.OnCacheSpeaker = cacheLine(u"PROTO: speaker is cache element [");
  rEvents.OnCacheMessenger = cacheLine(u"PROTO: messenger is cache element [");

  // Rx start and stop post the same wake-up code as the data. Their client and statistic arguments
  // are not used here.
  rEvents.OnRxStart = [this](const TVaqClientRec&) { PostCode(mqc_ProtoOut_RxQueue); };
  rEvents.OnRxData = code(mqc_ProtoOut_RxQueue);
  rEvents.OnRxStop = [this](const TVaqProtocolStatistic&) { PostCode(mqc_ProtoOut_RxQueue); };
  rEvents.OnRxAborted = code(mqc_ProtoOut_RxAborted);
  rEvents.OnRxSkipTime = [this](int32_t aMilliseconds) {
    auto r = NewRecord(mqc_ProtoOut_RxSkipTime);
    r->mqr_Int1 = aMilliseconds;
    PostRecord(std::move(r));
  };
  rEvents.OnBufferPoolUnderflow = code(mqc_ProtoOut_BufferPoolUnderflow);

  rEvents.OnTxDataWritten = code(mqc_ProtoOut_TxDataWritten);
  rEvents.OnTxDataEnded = code(mqc_ProtoOut_TxDataEnded);
  rEvents.OnTxNotApproved = code(mqc_ProtoOut_TxNotApproved);
  rEvents.OnTxRejected = code(mqc_ProtoOut_TxRejected);
  rEvents.OnTxApproved = code(mqc_ProtoOut_TxApproved);
  rEvents.OnTxAbortedByServer = code(mqc_ProtoOut_TxAbortedByServer);
}

void TVaqManager::WireSignalerEvents(TVaqSignaler& aSignaler) {
  aSignaler.SetOnDeviceInfo([this](const UStr& aText) { PostInfoLine(u"RADIO: " + aText); });
  aSignaler.SetOnDeviceError([this](const UStr& aText) {
    PostInfoLine(u"ERROR: RADIO: " + aText);
  });
  // The saved-signal report gets a handler that ignores it.
  aSignaler.SetOnSetSavedSignal([](TVaqIfcSignalType, bool) {});
}

// The audio engine's events are wired each time this hook is called for the engine passed in.
void TVaqManager::AudioBeforeStart(TVaqAudioPA& aAudio) { WireAudioEvents(aAudio.Events()); }

void TVaqManager::WireAudioEvents(TVaqAudioPAEvents& rEvents) {
  // Always set: without it the engine raises its errors in its own thread.
  const bool logErrors = p_Cfg == nullptr || p_Cfg->System.LogAudioErrors;
  rEvents.OnError = [this, logErrors](const UStr& aText) {
    if (logErrors) PostInfoLine(u"ERROR: AUDIO: " + aText);
  };
  rEvents.OnWarning = [this](const UStr& aText) { PostInfoLine(u"WARNING: AUDIO: " + aText); };
  rEvents.OnInfo = [this](const UStr& aText) { PostInfoLine(u"AUDIO: " + aText); };
  rEvents.OnDebug = [this](const UStr& aText) { PostInfoLine(u"DEBUG: AUDIO: " + aText); };
  rEvents.OnAudioAlive = [this] { PostCode(mqc_Audio_Alive); };
  const auto level = [this](TVaqCLIManagerQueueCommand aCode) {
    return [this, aCode](uint32_t aMaxFlags, TVaqAudioMode aMode) {
      auto r = NewRecord(aCode);
      // The flag bits are carried in the signed field, and the mode goes to mqr_Int2.
      r->mqr_Int1 = static_cast<int32_t>(aMaxFlags);
      r->mqr_Int2 = static_cast<int32_t>(aMode);
      PostRecord(std::move(r));
    };
  };
  rEvents.OnCaptMax = level(mqc_Audio_CaptMax);
  rEvents.OnPlayMax = level(mqc_Audio_PlayMax);
  // The boolean argument of a started stream is not used; only the mode is passed on, in mqr_Int2
  // as for a stopped stream.
  rEvents.OnStreamStarted = [this](bool, TVaqAudioMode aMode) {
    auto r = NewRecord(mqc_Audio_StreamStarted);
    r->mqr_Int2 = static_cast<int32_t>(aMode);
    PostRecord(std::move(r));
  };
  rEvents.OnStreamStopped = [this](TVaqAudioMode aMode) {
    auto r = NewRecord(mqc_Audio_StreamStopped);
    r->mqr_Int2 = static_cast<int32_t>(aMode);
    PostRecord(std::move(r));
  };
  // Both underflow counts are discarded; the manager gets only the code.
  rEvents.OnBufferPoolUnderflow = [this](int32_t, int32_t) { PostCode(mqc_Audio_PoolUnderflow); };
  rEvents.OnDtmfTone = [this](char aDtmf) {
    auto r = NewRecord(mqc_Audio_DtmfChar);
    // This is the same record PutDtmfChar builds, with the byte kept non-negative.
    r->mqr_Int1 = static_cast<unsigned char>(aDtmf);
    PostRecord(std::move(r));
  };
  rEvents.OnReinitAudioLibrary = [this] { PostCode(mqc_Audio_ReinitAudioLibrary); };
  // Raised by the thread that releases the engine, directly: the manager thread may be gone.
  rEvents.OnDead = [this] {
    if (f_Events.OnAudioDead) f_Events.OnAudioDead();
  };
}
