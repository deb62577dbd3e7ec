// The handlers of the manager's events and their log lines.
#include <exception>

#include "base/files.hpp"
#include "base/sockstart.hpp"
#include "base/strings.hpp"
#include "base/text.hpp"
#include "console/run.hpp"
#include "client/manager.hpp"
#include "vaq/backupfile.hpp"
#include "vaq/clienttext.hpp"
#include "vaq/dynpassfile.hpp"
#include "vaq/paths.hpp"
#include "vaq/exitcodes.hpp"
#include "vaq/halt.hpp"
#include "vaq/texts.hpp"

namespace {

// Maps a privilege to its entry in VaqClientPrivilegeNames when the value indexes that table, and
// to its number otherwise. The cast to size_t also sends a negative value past the end: -1 becomes
// a huge index, so the text is "-1" and the table is never read out of range.
UStr PrivilegeName(TVaqClientPrivilege aPrivilege) {
  return size_t(aPrivilege) < VaqClientPrivilegeNames.size()
             ? UStr(VaqClientPrivilegeNames[aPrivilege])
             : IntToStrW(aPrivilege);
}

// Existence is judged only by FileGetAttrNotify returning 0. The attributes it fills in are thrown
// away.
bool PathExists(UView aPath) {
  int32_t attributes = 0;
  return FileGetAttrNotify(aPath, attributes) == 0;
}

// A handler never raises into the manager: what it raises is logged by the caller's line.
template <class F>
void Guarded(TVaqRun& aRun, F&& aBody) {
  // The catch takes every exception, not only std::exception. Its text comes from VaqExceptionExit
  // inside the handler. Of the wiring below, only OnReopenLog runs through this wrapper.
  try {
    aBody();
  } catch (...) {
    aRun.WLogLine(u"ERROR: " + VaqExceptionExit().exo_Text);
  }
}

}  // namespace

// The record is formatted into a string builder by FormatClientRecord, using the pattern's field
// letters and the given delimiter, and the builder is then turned into one string.
UStr TVaqRun::ClientFields(const TVaqClientRec& aRec, UChar aDelimiter, UView aPattern) const {
  TStringBldU b;
  FormatClientRecord(b, aRec, aDelimiter, aPattern);
  return StrBldToString(b);
}

// The short pattern is used only when a configuration exists and LogRxLong is off. With no
// configuration the long pattern is used.
UStr TVaqRun::RxPattern() const {
  return p_Cfg && !p_Cfg->System.LogRxLong ? UStr(u"O C") : UStr(u"O C B D N I");
}

// ---- Line writers --------------------------------------------------------------------------------

void TVaqRun::WriteClientsArray(const TVaqClientsArray& aClients) {
  // Without a configuration the mode falls back to a count only, with ';' between fields.
  const TVaqClientListShowMode mode = p_Cfg ? p_Cfg->System.sys_LogClientListMode : clsm_NUMBER;
  const UChar delimiter = p_Cfg ? p_Cfg->System.sys_LogClientListDelimiter : u';';
  // The stored list is rebuilt from every list the manager sends, always with the full pattern and
  // whatever the log mode is. Clients() therefore follows the latest list even when nothing is
  // logged.
  f_Clients.clear();
  for (const TVaqClientRec& rec : aClients) {
    f_Clients.push_back(ClientFields(rec, delimiter, u"VMLBDOCNI"));
  }
  // clsm_NONE: the list is stored but no line is written.
  if (mode == clsm_NONE) return;
  // One time is taken for the count and all the client lines after it.
  UpdateLogTime();
  WLogSameTime(u"Clients: " + IntToStrW(int64_t(aClients.size())));
  if (mode == clsm_FULL || mode == clsm_ID) {
    const UView pattern = mode == clsm_ID ? UView(u"VMLBDOCNI") : UView(u"VMLBDOCN");
    for (const TVaqClientRec& rec : aClients) {
      WLogSameTime(u"Client: " + ClientFields(rec, delimiter, pattern));
    }
  }
  WLogFlush();
}

// All lines of the message share one prefix time.
void TVaqRun::WriteReceivedMessage(TVaqMessage& aMessage) {
  const UChar delimiter = p_Cfg ? p_Cfg->System.LogRxDelimiter : u';';
  UpdateLogTime();
  WLogSameTime(UStr(aMessage.PrivateMessage ? u"Private" : u"Public") + u" message from: " +
               ClientFields(aMessage.ClientFromRec, delimiter, RxPattern()));
  // Each text line of the message is written on its own line, prefixed with "> ".
  for (int32_t i = 0; i < aMessage.Count(); ++i) WLogSameTime(u"> " + aMessage.getLine(i));
  const UStr autoReply = p_Cfg ? p_Cfg->Msg.msg_AutoReply : UStr();
  // An automatic reply needs all three: a private message, the message's AutoReplyEnabled flag,
  // and a non-empty configured reply text. The reply is addressed to the sender's client id.
  if (aMessage.PrivateMessage && aMessage.AutoReplyEnabled && !autoReply.empty()) {
    if (f_VAQ) {
      f_VAQ->SendMessage(TVaqMessage::CreateTextMessage(
          fms_OutAutoReply, aMessage.ClientFromRec.cr_ClientIdU, autoReply));
    }
    WLogSameTime(u"Automatic private reply is sent");
  }
  WLogFlush();
  // The hook script runs after the flush, so the message lines are already out before RunScript
  // writes its own line.
  if (p_Cfg && !p_Cfg->Msg.msg_HookScript.empty()) RunScript(p_Cfg->Msg.msg_HookScript);
}

// The privilege is kept so that WriteProtocolNetChanged can log a new privilege only when it
// differs.
void TVaqRun::WriteProtocolInitiated(const TVaqRunProtoInfo& aInfo) {
  f_Privilege = aInfo.Privilege;
  UpdateLogTime();
  WLogSameTime(TextVaqProtocolInitiatedInfo(aInfo.ServerKind, aInfo.Address,
                                            aInfo.ResolvedAddress, aInfo.Network, aInfo.Port));
  // The extensions line is written only when one of these differs from the defaults of
  // TVaqRunProtoInfo (0, empty, 0), so a protocol that reported none of them adds no line.
  if (aInfo.ExtFlags != 0 || !aInfo.ClientId.empty() || aInfo.SpeechLimitTime > 0) {
    WLogSameTime(TextVaqProtocolExtensionsId(aInfo.ExtFlags, aInfo.ClientId,
                                             aInfo.SpeechLimitTime));
  }
  // Same rule for the server line: the defaults are -1, empty and -1, so an uptime of 0 still
  // counts as reported.
  if (aInfo.ManagerMode >= 0 || !aInfo.ServerSoftware.empty() || aInfo.UptimeSeconds >= 0) {
    WLogSameTime(TextVaqServerInfo(aInfo.ServerSoftware, aInfo.ManagerMode, aInfo.UptimeSeconds));
  }
  WLogFlush();
}

void TVaqRun::WriteProtocolNetChanged(const TVaqRunProtoInfo& aInfo) {
  UpdateLogTime();
  WLogSameTime(u"Network is changed by server: " + aInfo.Network);
  // The comparison is with the privilege stored at login or at the last network change.
  if (aInfo.Privilege != f_Privilege) {
    WLogSameTime(u"New privilege: " + PrivilegeName(aInfo.Privilege));
  }
  // ClientId and ServerSoftware play no part here, unlike at login.
  if (aInfo.ExtFlags != 0 || aInfo.SpeechLimitTime > 0 || aInfo.ManagerMode >= 0 ||
      aInfo.UptimeSeconds >= 0) {
    WLogSameTime(TextVaqProtocolExtensionsInfo(aInfo.ExtFlags, aInfo.ManagerMode,
                                               aInfo.UptimeSeconds, aInfo.SpeechLimitTime));
  }
  // The privilege is stored only after the comparison, so the next change is measured against this
  // one.
  f_Privilege = aInfo.Privilege;
  WLogFlush();
}

// The in-memory backup server is set before the save is tried, so the run uses the new server even
// when the save fails. A failure comes back as the returned line rather than as an exception.
UStr TVaqRun::SaveBackupServerInfo(const UStr& aMainServerAddress,
                                   const UStr& aBackupServerAddress, int32_t aMainServerPort,
                                   int32_t aBackupServerPort) {
  SetBackupServer(true, aBackupServerAddress, aBackupServerPort);
  try {
    if (p_Cfg) {
      SaveBackupServer(p_Cfg->System, aMainServerAddress, aMainServerPort, aBackupServerAddress,
                       aBackupServerPort);
    }
  } catch (...) {
    return u"Saving backup server info: " + VaqExceptionExit().exo_Text;
  }
  return u"New Backup server: " + HostPortToText(aBackupServerAddress, aBackupServerPort);
}

// The main-thread form writes the line from SaveBackupServerInfo straight to the log.
void TVaqRun::WriteBackupServerInfo(const UStr& aMainServerAddress,
                                    const UStr& aBackupServerAddress, int32_t aMainServerPort,
                                    int32_t aBackupServerPort) {
  WLogLine(SaveBackupServerInfo(aMainServerAddress, aBackupServerAddress, aMainServerPort,
                                aBackupServerPort));
}

// Without a configuration nothing is saved. Exceptions from the save reach the catch in
// OnGotNewDynamicPassword.
void TVaqRun::WriteDynamicPasswordInfo(const UStr& aEMail, const UStr& aServer,
                                       const UStr& aPassword) {
  if (p_Cfg) SaveDynamicPassword(p_Cfg->System, aEMail, aServer, aPassword);
}

// With no manager every field keeps its default, so the line writers skip all of their optional
// lines.
TVaqRunProtoInfo TVaqRun::ReadProtoInfo() const {
  TVaqRunProtoInfo info;
  if (!f_VAQ) return info;
  info.ServerKind = f_VAQ->FactBackupMode();
  if (f_Server) {
    const TVaqServerValues v = f_Server->Values();
    // Every kind other than bm_BACKUP, bm_FORCED included, takes the main server's address and
    // port from the server record.
    const bool backup = info.ServerKind == bm_BACKUP;
    info.Address = backup ? v.BackupServerAddress : v.MainServerAddress;
    info.Port = backup ? v.BackupServerPort : v.MainServerPort;
  }
  // A forced backup then replaces them with the configured forced address and port.
  if (info.ServerKind == bm_FORCED && p_Cfg) {
    info.Address = p_Cfg->Server.Conn.ForcedBackupServerAddress;
    info.Port = p_Cfg->Server.Conn.ForcedBackupServerPort;
  }
  // Without a protocol object only the manager's network name is filled in. The other fields keep
  // their defaults, so the optional lines are left out.
  if (const TVaqProtocol* proto = f_VAQ->Protocol()) {
    info.ResolvedAddress = proto->ServerIP();
    info.Network = proto->FactNetworkName();
    info.Privilege = proto->Privilege();
    info.ExtFlags = proto->ProtoExtFlagsWork();
    info.ClientId = proto->FactClientIdU();
    info.SpeechLimitTime = proto->ProtoMaxSpeechLimitTime();
    info.ManagerMode = proto->FactManagerMode();
    info.ServerSoftware = proto->KelvoServerInfo();
    info.UptimeSeconds = proto->FactServerUptime();
  } else {
    info.Network = f_VAQ->NetworkName();
  }
  return info;
}

// ---- Scripts -------------------------------------------------------------------------------------

void TVaqRun::RunScript(UView aName) {
  // This build has no program starter: the script is never run, and the log says why.
  const UStr path = ResolveRelativePath(aName, f_ProgramDir);
  // The line names the path after it has been resolved against the program directory.
  if (!PathExists(path)) {
    WLogLine(u"ERROR: EXEC: \"" + path + u"\" not found");
    return;
  }
  WLogLine(u"ERROR: EXEC: scripts are not available in this build");
}

// ---- Handlers with more than a line --------------------------------------------------------------

void TVaqRun::OnReopenLog() {
  // There is no output to reopen, so nothing is done.
  if (!p_Out) return;
  // Buffered lines are flushed first so they reach the old target before it is closed.
  WLogFlush();
  // An empty log name means the output was standard output. It is attached to standard output
  // again with the same buffer size.
  if (f_LogFileName.empty()) {
    (void)p_Out->Close();
    (void)p_Out->AssignStdout();
    p_Out->SetBufferSize(2048);
    return;
  }
  // The file is opened first under its name: when that fails the old output stays in use (the
  // file may have been moved away by a log rotation: the lines still reach it).
  {
    // The probe opens the file only to test the name. When the test fails, p_Out is left
    // untouched.
    TTextFile probe;
    const int rc = TextOpenAppend(probe, f_LogFileName);
    if (rc != 0) {
      WLogLine(u"ERROR: Reopen log: " + FormatFileOpenError(rc, f_LogFileName));
      return;
    }
    (void)probe.Close();
  }
  (void)p_Out->Close();
  // The real output is closed and reopened for append under the same name.
  const int rc = TextOpenAppend(*p_Out, f_LogFileName);
  p_Out->SetBufferSize(2048);
  // The error line is written after the switch, so it goes to standard output.
  if (rc != 0) {
    // Gone between the two opens: standard output takes the lines rather than nobody.
    (void)p_Out->AssignStdout();
    p_Out->SetBufferSize(2048);
    WLogLine(u"ERROR: Reopen log: " + FormatFileOpenError(rc, f_LogFileName));
  }
}

// The proxy type is not used in the line.
void TVaqRun::OnProxyConnectError(TVaqProxyType /*aProxyType*/, const UStr& aConnectError) {
  WLogLine(u"Error of connecting to proxy-server: " + aConnectError);
  // Without the stop switch the error is only logged and the manager goes on.
  if (f_ManagerErrorDoesStop) {
    // A request that ends here failed: the run must not end with 0.
    f_HaltCode = vec_ManagerConnectError;
    AbortManager(u"Proxy connect error");
  }
}

// The text is always shown. The detail is added only in debug mode, after masking.
void TVaqRun::OnManagerError(int32_t aCode, const UStr& aText, const UStr& aDetail) {
  UStr line = u"Vaq System Manager error: " + aText;
  if (f_DebugMode) line += u": " + MaskSecrets(aDetail);
  WLogLine(line);
  if (f_ManagerErrorDoesStop) {
    // A negative code leaves the halt code as it was (initially -1) while still aborting.
    if (aCode >= 0) f_HaltCode = aCode;
    AbortManager(u"Internal error");
  }
}

// The password is noted first, so the error text below, and every later line, masks it.
void TVaqRun::OnGotNewDynamicPassword(const UStr& aEMail, const UStr& aServer,
                                      const UStr& aPassword, bool aAbort) {
  NoteSecret(aPassword);
  try {
    WriteDynamicPasswordInfo(aEMail, aServer, aPassword);
    // Debug mode shows only the mask, never the password.
    WLogLine(UStr(u"New dynamic password is saved") +
             (f_DebugMode ? u": " + UStr(VaqPasswordMask) : UStr()));
  } catch (...) {
    WLogLine(u"saving dynamic password: " + MaskSecrets(VaqExceptionExit().exo_Text));
  }
  // Aborting needs both the event's flag and the stop switch.
  if (aAbort && f_ManagerErrorDoesStop) AbortManager(u"");
}

// Two values are looked up: the password for the e-mail and server pair, and the newest password
// for the e-mail alone. Both go into the login info.
void TVaqRun::OnReadDynPass(const UStr& aEMail, const UStr& aServer, TVaqLoginInfo& aLoginInfo) {
  UStr line = u"Search for dynamic password";
  if (f_DebugMode) line += u": " + TextEMailServerPair(aEMail, aServer);
  UStr pair;
  UStr newest;
  // On a failed lookup both values are cleared, so the login gets empty passwords and the line
  // says "not found".
  try {
    if (p_Cfg) FindDynamicPassword(p_Cfg->System, aEMail, aServer, pair, newest);
  } catch (...) {
    WLogLine(u"ERROR: reading dynamic password: " + MaskSecrets(VaqExceptionExit().exo_Text));
    pair.clear();
    newest.clear();
  }
  // Both values are noted as secrets before any line can show them.
  NoteSecret(pair);
  NoteSecret(newest);
  aLoginInfo.f_PassDynEMailOnly = newest;
  aLoginInfo.f_PassDynEMailServer = pair;
  // "found" means at least one value is non-empty. In debug mode one mask is shown, and a second
  // one when the pair was found.
  if (newest.empty() && pair.empty()) {
    line += u": not found";
  } else {
    line += u": found";
    if (f_DebugMode) {
      line += u": " + UStr(VaqPasswordMask);
      if (!pair.empty()) line += u", " + UStr(VaqPasswordMask);
    }
  }
  WLogLine(line);
}

// Messages are taken until GetMessage returns none, so several messages queued for one event are
// all logged.
void TVaqRun::OnReceivedMessage() {
  if (!f_VAQ) return;
  while (std::unique_ptr<TVaqMessage> message = f_VAQ->GetMessage()) {
    WriteReceivedMessage(*message);
  }
}

// A null message writes nothing.
void TVaqRun::OnBackMessage(std::unique_ptr<TVaqMessage> aMessage) {
  if (!aMessage) return;
  const UChar delimiter = p_Cfg ? p_Cfg->System.LogRxDelimiter : u';';
  UpdateLogTime();
  if (aMessage->PrivateMessage) {
    // For a sent private message, ClientFromRec supplies the recipient's fields.
    WLogSameTime(u"Sent private message to: " +
                 ClientFields(aMessage->ClientFromRec, delimiter, RxPattern()));
  } else {
    WLogSameTime(u"Sent public message: ");
  }
  // Only the first text line is shown, with ">> ". A message without lines gives ">> " alone.
  WLogSameTime(u">> " + (aMessage->Count() > 0 ? aMessage->getLine(0) : UStr()));
  WLogFlush();
}

// The FATAL line comes first, then the configured audio-dead script, if there is one.
void TVaqRun::OnAudioHardwareTimeout() {
  WLogLine(u"FATAL: Audio is not responding: check your sound card or power supply");
  if (p_Cfg && !p_Cfg->Audio.aud_AudioDeadScript.empty()) {
    RunScript(p_Cfg->Audio.aud_AudioDeadScript);
  }
}

// ---- Wiring --------------------------------------------------------------------------------------

void TVaqRun::WireManagerEvents(TVaqManager& aManager) {
  // The log switches in sys are read once here. An event under a switch that is off is left
  // unassigned by this method, so changing the switch later does not affect this manager.
  TVaqManagerEvents& ev = aManager.Events();
  // The static defaults give sys something to refer to when there is no configuration.
  static const TVaqSystemParameters kDefaultSystem;
  const TVaqSystemParameters& sys = p_Cfg ? p_Cfg->System : kDefaultSystem;
  // Shared by the handlers that only write a fixed or simply built line.
  const auto line = [this](UView text) { WLogLine(text); };
  // The timing suffix reads LogTiming when the event comes, unlike the switches in sys, and is
  // empty without a configuration.
  const auto timing = [this](uint32_t t, uint32_t s, int32_t l, int32_t w) {
    return p_Cfg && p_Cfg->System.LogTiming
               ? u": " + TVaqManager::FormatAudioTimingStats(t, s, l, w)
               : UStr();
  };
  // Every line that may carry a secret goes through MaskSecrets in debug mode.
  ev.OnReopenLog = [this] { Guarded(*this, [this] { OnReopenLog(); }); };
  // Info events drain the manager's queued info lines into the log.
  ev.OnInfo = [this] { DrainManagerInfo(); };
  ev.OnProxyConnecting = [line](TVaqProxyType aType, const UStr& aAddress, int32_t aPort) {
    line(TextConnectingToProxyServerAt(aType, aAddress, aPort));
  };
  ev.OnProxyConnected = [line] { line(u"Connected to proxy-server: OK"); };
  ev.OnProxyConnectError = [this](TVaqProxyType aType, const UStr& aError) {
    OnProxyConnectError(aType, aError);
  };
  ev.OnManagerStart = [line] { line(u"Start request to Vaq System manager"); };
  ev.OnManagerDynamicPassRequested = [this](const UStr& aText) {
    WLogLine(TextDynamicPasswordIsRequested(f_DebugMode, MaskSecrets(aText)));
  };
  ev.OnManagerStaticPassRequested = [this](const UStr& aText) {
    WLogLine(TextStaticPasswordIsRequested(f_DebugMode, MaskSecrets(aText)));
  };
  // With the stop switch, a sent static password ends the run with halt code 0.
  ev.OnManagerStaticPass_OK = [this] {
    WLogLine(u"A new static password was sent to the email: " +
             (p_Cfg ? VaqAccountEMailAddress(p_Cfg->Auth) : UStr()));
    if (f_ManagerErrorDoesStop) {
      f_HaltCode = 0;
      AbortManager(u"");
    }
  };
  ev.OnManagerConnecting = [line](const UStr& aAddress, int32_t aPort) {
    line(u"Connecting to Vaq System Manager: " + aAddress + u":" + IntToStrW(aPort) + u" ...");
  };
  ev.OnManagerConnected = [line] { line(u"Connected to Vaq System Manager: OK"); };
  ev.OnManagerError = [this](int32_t aCode, const UStr& aText, const UStr& aDetail) {
    OnManagerError(aCode, aText, aDetail);
  };
  ev.OnManagerWrongStaticPassword = [this](const UStr& aInvalidPassword) {
    // The detail is the refused password itself: it is never shown.
    NoteSecret(aInvalidPassword);
    WLogLine(u"Vaq System Manager error: invalid static password");
    if (f_ManagerErrorDoesStop) {
      f_HaltCode = vec_ManagerWrongStaticPass;
      AbortManager(u"Internal error");
    }
  };
  ev.OnGotDynamicPassword = [this](const UStr& aPassword, bool aAbort) {
    NoteSecret(aPassword);
    WLogLine(UStr(u"Got dynamic password") +
             (f_DebugMode ? u": " + UStr(VaqPasswordMask) : UStr()));
    if (aAbort && f_ManagerErrorDoesStop) AbortManager(u"");
  };
  ev.OnGotNewDynamicPassword = [this](const UStr& aEMail, const UStr& aServer,
                                      const UStr& aPassword, bool aAbort) {
    OnGotNewDynamicPassword(aEMail, aServer, aPassword, aAbort);
  };
  ev.OnReadDynPass = [this](const UStr& aEMail, const UStr& aServer, TVaqLoginInfo& aLogin) {
    OnReadDynPass(aEMail, aServer, aLogin);
  };
  // The error code is ignored. The text is masked always and the detail only in debug mode.
  ev.OnServerProtocolError = [this](int32_t, const UStr& aText, const UStr& aDetail) {
    UStr l = u"Vaq server protocol error";
    if (!aText.empty()) l += u": " + MaskSecrets(aText);
    if (f_DebugMode && !aDetail.empty()) l += u": " + MaskSecrets(aDetail);
    WLogLine(l);
  };
  // The wrong password is noted as a secret before the line is built. The cycle name uses the same
  // range check as PrivilegeName.
  ev.OnServerAnswerWrong = [this](TVaqPasswordCycle aCycle, const UStr& aWrongPassword,
                                  const UStr& aMessage) {
    NoteSecret(aWrongPassword);
    UStr l = u"Vaq server answer: WRONG AUTH DATA OR PASSWORD: ";
    l += size_t(aCycle) < VaqPasswordCycleNames.size() ? UStr(VaqPasswordCycleNames[aCycle])
                                                        : IntToStrW(aCycle);
    if (f_DebugMode) l += u": " + MaskSecrets(aMessage);
    WLogLine(l);
  };
  ev.OnServerAnswerBlock = [line](const UStr& aText) { line(u"Vaq server answer: " + aText); };
  ev.OnServerAnswerError = [line](const UStr& aText) { line(u"Vaq server answer: " + aText); };
  ev.OnServerAnswerDupl = [line](const UStr& aText) { line(u"Vaq server answer: " + aText); };
  if (sys.LogBackupServerMode) {
    ev.OnBackupModeChanged = [line](bool aOn) { line(TextBackupServerMode(aOn)); };
  }
  if (sys.LogCheckMainServer) {
    ev.OnServerVerify = [line](TVaqCheckedServerType aType, const UStr& aAddress, int32_t aPort,
                               bool aOk, const UStr& aError) {
      line(TextCheckingVaqServer(aType, aAddress, aPort, aError, aOk));
    };
  }
  // The client list is cleared on each connect, so Clients() does not show a previous session.
  ev.OnConnecting = [this](const UStr& aAddress, int32_t aPort) {
    f_Clients.clear();
    WLogLine(TextConnectingToVaqServerAt(aAddress, aPort));
  };
  ev.OnConnected = [line] { line(u"Connected to Vaq Server: OK"); };
  ev.OnConnectError = [line](const UStr& aText) {
    line(u"Error of connecting to Vaq Server: " + aText);
  };
  ev.OnPeerDisconnected = [line] { line(u"Peer disconnected"); };
  ev.OnDisconnecting = [line] { line(u"Disconnecting ..."); };
  ev.OnDisconnected = [line] { line(u"Disconnected OK"); };
  // In debug mode the handshake line is masked first and then has its control characters escaped.
  ev.OnHandshaking = [this](int32_t aVersion, const UStr& aLine) {
    UStr l = u"Handshake request as " + IntToStrW(aVersion) + u" client version";
    if (f_DebugMode) l += u": " + EscapeControlCharsW(MaskSecrets(aLine));
    WLogLine(l);
  };
  ev.OnHandshaked = [this](int32_t aLast, int32_t aServer, const UStr& aAnswer) {
    UStr l = u"Handshaked: client last version " + IntToStrW(aLast) + u"; server version " +
             IntToStrW(aServer);
    if (f_DebugMode && !aAnswer.empty()) l += u"; " + MaskSecrets(aAnswer);
    WLogLine(l);
  };
  ev.OnLoggingIn1 = [line] { line(u"Login phase 1 ..."); };
  ev.OnLoggedIn1 = [line](TVaqClientPrivilege aPrivilege) {
    line(u"Logged in at phase 1 as " + PrivilegeName(aPrivilege));
  };
  ev.OnLogin2 = [line] { line(u"Login phase 2 ..."); };
  ev.OnLogged2 = [line] { line(u"Logged in at phase 2"); };
  ev.OnLogin3 = [line] { line(u"Login phase 3 ..."); };
  ev.OnLogged3 = [line] { line(u"Logged in at phase 3"); };
  // The protocol values are read in the main thread when the event comes, then handed to the line
  // writer.
  ev.OnProtocolInitiated = [this] { WriteProtocolInitiated(ReadProtoInfo()); };
  ev.OnProtocolNetChanged = [this] { WriteProtocolNetChanged(ReadProtoInfo()); };
  // An empty access text writes no line.
  ev.OnProtocolAccessInfo = [this] {
    const TVaqProtocol* proto = f_VAQ ? f_VAQ->Protocol() : nullptr;
    const UStr info = proto ? proto->AccessInfo() : UStr();
    if (!info.empty()) WLogLine(TextAccessInformation(info));
  };
  ev.OnUnknownMarker = [line](int32_t aMarker) {
    line(u"Unknown marker " + IntToStrW(aMarker));
  };
  // With no manager or no list, an empty list is used: "Clients: 0" (when logged) and the stored
  // list is cleared.
  ev.OnClientsArray = [this] {
    const TVaqClientsArrayRef clients = f_VAQ ? f_VAQ->GetClients() : TVaqClientsArrayRef();
    WriteClientsArray(clients ? *clients : TVaqClientsArray());
  };
  // Makes one handler per protocol list, from a caption and a counter. The tick argument is
  // ignored, and without a protocol the count is 0. Example: two muted clients give "Muted
  // clients: 2".
  const auto count = [this](UView caption, auto listOf) {
    return [this, caption, listOf](TKwaTick32) {
      const TVaqProtocol* proto = f_VAQ ? f_VAQ->Protocol() : nullptr;
      const size_t n = proto ? listOf(*proto) : 0;
      WLogLine(UStr(caption) + u": " + IntToStrW(int64_t(n)));
    };
  };
  ev.OnBlocksArray = count(u"Blocked clients", [](const TVaqProtocol& p) {
    return p.BlocksArray().size();
  });
  ev.OnMutesArray = count(u"Muted clients", [](const TVaqProtocol& p) {
    return p.MutesArray().size();
  });
  ev.OnAdminsArray = count(u"Administrators", [](const TVaqProtocol& p) {
    return p.AdminsArray().size();
  });
  ev.OnModesArray = count(u"Modes", [](const TVaqProtocol& p) { return p.ModesArray().size(); });
  ev.OnRightsArray = count(u"Access list", [](const TVaqProtocol& p) {
    return p.RightsArray().size();
  });
  ev.OnNoticesArray = count(u"Notices", [](const TVaqProtocol& p) {
    return p.NoticesArray().size();
  });
  ev.OnNetworksArray = count(u"Networks", [](const TVaqProtocol& p) {
    return p.NetworksArray().size();
  });
  // The RX events are set only when LogRx is on at wiring time. The start line uses the same
  // delimiter and pattern as received messages.
  if (sys.LogRx) {
    ev.OnRxStarted = [this](const TVaqClientRec& aRec) {
      const UChar delimiter = p_Cfg ? p_Cfg->System.LogRxDelimiter : u';';
      WLogLine(u"RX is started: " + ClientFields(aRec, delimiter, RxPattern()));
    };
    ev.OnRxStopped = [line, timing](uint32_t t, uint32_t s, int32_t l, int32_t w) {
      line(u"RX is stopped" + timing(t, s, l, w));
    };
    ev.OnRxAborted = [line] { line(u"RX is aborted"); };
  }
  ev.OnReceivedMessage = [this] { OnReceivedMessage(); };
  ev.OnBackMessageFromChannelToGUI = [this](std::unique_ptr<TVaqMessage> aMessage) {
    OnBackMessage(std::move(aMessage));
  };
  ev.OnRxBufferPoolUnderflow = [line] { line(u"RX: Buffer pool underflow"); };
  ev.OnAudioBufferPoolUnderflow = [line] { line(u"Audio: Buffer pool underflow"); };
  ev.OnAudioHardwareTimeout = [this] { OnAudioHardwareTimeout(); };
  ev.OnServerTimeout = [line] { line(u"Server timed out"); };
  ev.OnServerTimeoutHard = [line] { line(u"Server timeout HARD"); };
  ev.OnSessionExpired = [line] { line(u"Session expired"); };
  // Raised directly in the thread that frees the audio engine: only the callback, no line.
  ev.OnAudioDead = [this] {
    if (OnAudioDetectedDead) OnAudioDetectedDead();
  };
  if (sys.sys_LogReinitAudioEngine) {
    ev.OnReinitAudioLibrary = [line] { line(u"Audio engine was reinitialized"); };
  }
  ev.OnProtoRxSkipTime = [line](int32_t aTicks) {
    line(u"PROTO: RX time align: skipped audio: " + IntToStrW(aTicks));
  };
  if (sys.LogTx) {
    ev.OnTxRequested = [line] { line(u"TX is requested"); };
    ev.OnTxRequestDiscarded = [line] { line(u"TX request is discarded"); };
    ev.OnTxRejected = [line] { line(u"TX is rejected"); };
    ev.OnTxApproved = [line] { line(u"TX is approved and started"); };
    ev.OnTxStopped = [line, timing](uint32_t t, uint32_t s, int32_t l, int32_t w) {
      line(u"TX is stopped" + timing(t, s, l, w));
    };
    ev.OnTxAbortedByServer = [line, timing](uint32_t t, uint32_t s, int32_t l, int32_t w) {
      line(u"TX have been aborted by server" + timing(t, s, l, w));
    };
    ev.OnTxDataEnded = [line] { line(u"TX data ended"); };
  }
  ev.OnWorkModeChanged = [line](bool aWork) {
    line(aWork ? u"Work: Started" : u"Work: Stopped");
  };
  // The manager's own switch, read when the event comes (the manager may read its settings
  // only after its events are set).
  ev.OnPttStatusChanged = [this] {
    if (f_VAQ && f_VAQ->LogPtt()) WLogLine(f_VAQ->PttLineStatus() ? u"PTT: ON" : u"PTT: OFF");
  };
  if (sys.LogCarrier) {
    ev.OnCarrierOn = [line] { line(u"Carrier ON"); };
    ev.OnCarrierOff = [line] { line(u"Carrier OFF"); };
  }
  if (sys.sys_LogServiceSound) {
    // The sound number indexes both the name table and the configured file list. A number beyond
    // the names is shown as digits, and a missing or empty file name as INTERNAL, e.g. "Service
    // sound is started: <name> [INTERNAL]".
    ev.OnServiceSoundStarted = [this](TVaqServiceSound aSound) {
      const size_t i = aSound;
      const UStr name = i < VaqServiceSoundNames.size() ? UStr(VaqServiceSoundNames[i])
                                                         : IntToStrW(aSound);
      const UStr file = p_Cfg && i < p_Cfg->Sounds.ServiceSoundFileNames.size()
                            ? p_Cfg->Sounds.ServiceSoundFileNames[i]
                            : UStr();
      WLogLine(u"Service sound is started: " + name + u" [" +
               (file.empty() ? UStr(u"INTERNAL") : file) + u"]");
    };
    ev.OnServiceSoundStopped = [line](TVaqServiceSound) { line(u"Service sound is stopped"); };
  }
  if (sys.LogExternalSound) {
    ev.OnExternalSoundStart = [line] { line(u"External sound is started"); };
    ev.OnExternalSoundStop = [line] { line(u"External sound is stopped"); };
    ev.OnExternalSoundAborted = [line] { line(u"External sound is aborted"); };
  }
  if (sys.LogGotEmptyBuffer) {
    ev.OnPlayBufferIsEmpty = [line] { line(u"Play buffer is empty"); };
  }
}
