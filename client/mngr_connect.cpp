// Connection cycle: connecting, server choice, passwords, login answers, reconnect pause.
#include "client/manager.hpp"

#include "base/iptext.hpp"
#include "vaq/backupfile.hpp"
#include "vaq/errors.hpp"

namespace {

// Login answers as HandleLoginAnswer takes them.
constexpr int32_t kAnswerError = 0;
// Answers are stored per password cycle in f_Pass_Answers, where -1 (set by ConnectToServer at the
// start of a round) marks a cycle with no answer yet; any other value raises no event in the
// switch and later counts as an unknown server error.
constexpr int32_t kAnswerBlock = 1;
constexpr int32_t kAnswerWrong = 2;
constexpr int32_t kAnswerDupl = 3;

// The exit code of the protocol-error reports of a refused login (the login path sets none).
constexpr int32_t kLoginRefusedExitCode = -1;
// The exit code of a System Manager that cannot be reached.
constexpr int32_t kManagerConnectExitCode = 19;

}  // namespace

// ---- Settings read under the lock ----------------------------------------------------------------

TVaqServer* TVaqManager::ServerRef() const {
  std::lock_guard lock(f_SettingsLock);
  // A server set in e_Server takes precedence over the one held by f_Attr; with neither, null is
  // returned, and callers that need a server throw.
  if (e_Server) return e_Server;
  return f_Attr ? f_Attr->Server() : nullptr;
}

TVaqLoginInfo* TVaqManager::LoginInfoRef() const {
  std::lock_guard lock(f_SettingsLock);
  // Same precedence as ServerRef: e_LoginInfo first, then f_Attr, else null.
  if (e_LoginInfo) return e_LoginInfo;
  return f_Attr ? f_Attr->LoginInfo() : nullptr;
}

bool TVaqManager::DynamicMode() const {
  // Every dynamic password mode other than dpm_NO counts as dynamic.
  std::lock_guard lock(f_SettingsLock);
  return f_DynamicPasswordMode != dpm_NO;
}

int32_t TVaqManager::ReconnectMaxCount() const {
  std::lock_guard lock(f_SettingsLock);
  return f_ReconnectMaxCount;
}

UStr TVaqManager::LinkNetworkName() const {
  // With f_Attr present, the name is read there without f_SettingsLock; f_ConfigNetworkName is
  // used only when f_Attr is null, and SetLinkNetworkName follows the same split.
  if (f_Attr) return f_Attr->attr_NetworkName();
  std::lock_guard lock(f_SettingsLock);
  return f_ConfigNetworkName;
}

void TVaqManager::SetLinkNetworkName(UView aName) {
  if (f_Attr) {
    f_Attr->Set_attr_NetworkName(aName);
    return;
  }
  std::lock_guard lock(f_SettingsLock);
  f_ConfigNetworkName = UStr(aName);
}

// ---- Work mode -----------------------------------------------------------------------------------

void TVaqManager::ApplyWorkMode(bool aOn) {
  // A repeated call with the current mode does nothing, so OnWorkModeChanged fires only on a real
  // change; the PTT and light lines are dropped in both directions.
  if (aOn == f_WorkMode) return;
  SetPttLine(false);
  SetLightLine(false);
  f_WorkMode = aOn;
  f_WorkModeShared.store(aOn);
  // Turning on starts a fresh cycle: full reconnect budget, no pause, main server, and the static
  // password first.
  if (aOn) {
    if (f_ProtoPort) f_ProtoPort->ForgetErrors();
    f_ReconnectCounter = ReconnectMaxCount();
    f_ReconnectPause = false;
    if (TVaqServer* server = ServerRef()) server->BackupMode.store(false);
    f_PasswordCycle = dpc_Static;
  }
  RaiseSync(f_Events.OnWorkModeChanged, aOn);
  if (!aOn) {
    f_ConnectFlagForDisconnectSound = false;
    Disconnect();
  }
}

// ---- Connecting ----------------------------------------------------------------------------------

void TVaqManager::ConnectInRound() {
  // The flag marks the attempt as a continuation of the current round, so ConnectToServer keeps
  // f_PasswordCycle and the answers gathered so far.
  f_ConnectInRound = true;
  ConnectToServer();
}

void TVaqManager::ConnectToServer() {
  // The flag is read and cleared before the state check, so it never carries over to a later call,
  // even when this call returns early.
  const bool inRound = f_ConnectInRound;
  f_ConnectInRound = false;
  // Only a disconnected manager or one waiting for a dynamic password may start connecting; other
  // states return silently.
  if (f_State != MGR_STATE_DISCONNECTED && f_State != MGR_STATE_DYN_PASS) return;
  // A round of attempts begins with the static password and no answers yet.
  if (!inRound) {
    f_PasswordCycle = dpc_Static;
    f_Pass_Answers.fill(-1);
  }
  f_ConnectFlagForDisconnectSound = false;
  TVaqServer* server = ServerRef();
  if (!server) throw EVaqError(u"server is not assigned");
  TVaqLoginInfo* login = LoginInfoRef();
  if (!login) throw EVaqError(u"login info is not assigned");
  const bool dynamic = DynamicMode();

  // In a later cycle of a dynamic round with no e-mail dynamic password, the OnReadDynPass handler
  // gets a chance to fill the login; if it stays empty, a password is requested and this attempt
  // stops.
  if (dynamic && f_PasswordCycle != dpc_Static && login->PassDynEMailOnly().empty()) {
    RaiseSync(f_Events.OnReadDynPass, login->li_EMailAddress(), f_ProtoPort->ServerAddress(),
              *login);
    if (login->PassDynEMailOnly().empty()) {
      RequestDynamicPassword();
      return;
    }
  }

  // The received-voice ring is emptied before the new connection, so no command left from the
  // earlier session is processed in it.
  f_Flat->Clear();

  const bool backupBefore = server->BackupMode.load();
  // When the budget is spent, the server flips between main and backup (bsm_NO keeps it on main)
  // and the budget is refilled. Example: with a maximum of 3, three counted failures bring the
  // counter to 0 and the next attempt flips the server.
  if (f_ReconnectCounter <= 0) {
    TVaqBackupServerMode mode;
    {
      std::lock_guard lock(f_SettingsLock);
      mode = f_BackupServerMode;
    }
    server->BackupMode.store(mode == bsm_NO ? false : !backupBefore);
    f_ReconnectCounter = ReconnectMaxCount();
  }
  SelectServer();
  const bool backupNow = server->BackupMode.load();
  // The event fires only on a real change, including the fallback to main that SelectServer makes
  // when the backup has no usable address.
  if (backupNow != backupBefore) RaiseSync(f_Events.OnBackupModeChanged, backupNow);

  if (!dynamic) {
    login->li_PasswordToConnect = login->li_PasswordStatic();
  } else {
    const UStr address = f_ProtoPort->ServerAddress();
    // A dynamic password is bound to the server address it was got for: with none, or with another
    // address, OnReadDynPass is raised to load one and the new address and port are recorded;
    // otherwise, if both dynamic passwords are empty, a new one is requested.
    if (login->li_PasswordToConnect.empty() ||
        login->li_ServerAddressDynamicPasswordFor != address) {
      RaiseSync(f_Events.OnReadDynPass, login->li_EMailAddress(), address, *login);
      login->li_ServerAddressDynamicPasswordFor = address;
      login->li_ServerPortDymamicPasswordFor = f_ProtoPort->ServerPort();
    } else if (login->PassDynEMailOnly().empty() && login->PassDynEmailServ().empty()) {
      RequestDynamicPassword();
      return;
    }
    // The cycle picks the password for this attempt; after a refusal, HandleLoginAnswer moves it
    // one step further.
    switch (f_PasswordCycle) {
      case dpc_Static:
        login->li_PasswordToConnect = login->li_PasswordStatic();
        break;
      case dpc_DynEMailOnly:
        login->li_PasswordToConnect = login->PassDynEMailOnly();
        break;
      case dpc_DynEMailServer:
        login->li_PasswordToConnect = login->PassDynEmailServ();
        break;
      default:
        throw EVaqError(u"Unknown password cycle");
    }
  }

  SetState(MGR_STATE_CONNECTING);
  PostProto(mqc_Connect);
}

// Backup mode on the server alone is not enough: the configured f_BackupServerMode chooses between
// ordinary and forced backup, and every other value maps to bm_MAIN.
TVaqBackupMode TVaqManager::BackupModeOf(const TVaqServer& aServer) const {
  TVaqBackupServerMode mode;
  {
    std::lock_guard lock(f_SettingsLock);
    mode = f_BackupServerMode;
  }
  if (!aServer.BackupMode.load()) return bm_MAIN;
  if (mode == bsm_YES) return bm_BACKUP;
  if (mode == bsm_FORCED) return bm_FORCED;
  return bm_MAIN;
}

// Points f_ProtoPort at the address that BackupModeOf chooses; a backup choice without a usable
// address clears the server's backup mode and falls back to main.
void TVaqManager::SelectServer() {
  TVaqServer* server = ServerRef();
  if (!server) throw EVaqError(u"server is not assigned");
  const TVaqServerValues values = server->Values();
  const UStr network = LinkNetworkName();
  UStr forcedAddress, forcedNetwork;
  int32_t forcedPort = 0;
  {
    std::lock_guard lock(f_SettingsLock);
    forcedAddress = f_ForcedBackupServerAddress;
    forcedPort = f_ForcedBackupServerPort;
    forcedNetwork = f_ForcedBackupServetNetwork;
  }
  auto useMain = [&] {
    f_ProtoPort->SetNetworkNameToConnect(network);
    f_ProtoPort->SetServerAddress(values.MainServerAddress, values.MainServerPort,
                                  f_MainServerUseProxyFlag);
  };
  switch (BackupModeOf(*server)) {
    case bm_MAIN:
      useMain();
      return;
    case bm_BACKUP:
      // A backup port below 1 counts as no backup server.
      if (!values.BackupServerAddress.empty() && values.BackupServerPort >= 1) {
        f_ProtoPort->SetNetworkNameToConnect(network);
        f_ProtoPort->SetServerAddress(values.BackupServerAddress, values.BackupServerPort,
                                      f_BackupServerUseProxyFlag);
      } else {
        server->BackupMode.store(false);
        useMain();
      }
      return;
    case bm_FORCED:
      if (!forcedAddress.empty()) {
        // A forced backup may override the network and the port separately: an empty forced
        // network keeps the link network, and a port below 1 keeps the main port. Example:
        // forcedPort 0 with main port 5000 connects to the forced address on 5000.
        f_ProtoPort->SetNetworkNameToConnect(forcedNetwork.empty() ? network : forcedNetwork);
        f_ProtoPort->SetServerAddress(forcedAddress,
                                      forcedPort < 1 ? values.MainServerPort : forcedPort,
                                      f_ForcedBackupServerUseProxyFlag);
      } else {
        server->BackupMode.store(false);
        useMain();
      }
      return;
  }
  // Reached only for a mode value outside the three cases.
  throw EVaqError(u"Unknown backup server mode");
}

// No System Manager client exists in this build: a request for a dynamic password fails at once
// as a System Manager that cannot be reached, and the next attempt waits its pause.
void TVaqManager::RequestDynamicPassword() {
  // MGR_STATE_DYN_PASS is one of the two states ConnectToServer accepts, so the attempt after the
  // pause can proceed.
  SetState(MGR_STATE_DYN_PASS);
  RaiseSync(f_Events.OnManagerStart);
  UStr address;
  int32_t port = 0;
  {
    std::lock_guard lock(f_SettingsLock);
    address = f_ManagerAddress;
    port = f_ManagerPort;
  }
  ResetConnectionState();
  if (!f_ReconnectPause) StartReconnectPause();  // a refused login may have begun it already
  // The manager address is read only to name it in the error report.
  RaiseSync(f_Events.OnManagerError, kManagerConnectExitCode,
            UStr(u"CONNECT: System Manager requests are not available in this build"),
            FormatHostPort(address, port));
}

// ---- Failures ------------------------------------------------------------------------------------

void TVaqManager::CountFailureAndPause() {
  // Each counted failure uses one attempt of the budget; ConnectToServer switches the server once
  // the counter reaches zero.
  --f_ReconnectCounter;
  StartReconnectPause();
}

void TVaqManager::HandleLoginAnswer(int32_t aAnswer, TVaqCLIManagerQueueRecord& aRecord) {
  ResetConnectionState();
  TVaqLoginInfo* login = LoginInfoRef();
  // further is the last password cycle worth trying: 0 with no e-mail dynamic password, 1 when the
  // server password is empty or equal to it, and 2 when the two differ. Example: two different
  // non-empty dynamic passwords give 2, so the static password and both dynamic ones are tried.
  int32_t further = 0;
  if (login && DynamicMode() && !login->PassDynEMailOnly().empty()) {
    const UStr serverPass = login->PassDynEmailServ();
    further = serverPass.empty() || serverPass == login->PassDynEMailOnly() ? 1 : 2;
  }
  const int32_t cycle = f_PasswordCycle;
  // The answer is stored by cycle index so that the summary below can weigh every password tried
  // in this round.
  if (cycle >= 0 && cycle < static_cast<int32_t>(f_Pass_Answers.size()))
    f_Pass_Answers[cycle] = aAnswer;
  const UStr noDebug;
  switch (aAnswer) {
    case kAnswerError:
      RaiseSync(f_Events.OnServerAnswerError, aRecord.mqr_Uni2);
      RaiseSync(f_Events.OnServerProtocolError, kLoginRefusedExitCode,
                UStr(u"UNKNOWN SERVER ERROR"), noDebug);
      break;
    case kAnswerBlock:
      RaiseSync(f_Events.OnServerAnswerBlock, aRecord.mqr_Uni2);
      RaiseSync(f_Events.OnServerProtocolError, kLoginRefusedExitCode,
                UStr(u"ACCOUNT IS BLOCKED"), noDebug);
      break;
    case kAnswerWrong:
      RaiseSync(f_Events.OnServerAnswerWrong, f_PasswordCycle, aRecord.mqr_Uni1,
                aRecord.mqr_Uni2);
      break;
    case kAnswerDupl:
      RaiseSync(f_Events.OnServerAnswerDupl, aRecord.mqr_Uni2);
      RaiseSync(f_Events.OnServerProtocolError, kLoginRefusedExitCode,
                UStr(u"ACCOUNT IS ALREADY CONNECTED"), noDebug);
      break;
    default:
      break;
  }

  // While cycles remain, any refusal, even a block, moves on to the next password at once with no
  // pause; the per-answer events above have already been raised.
  if (cycle < further) {
    f_PasswordCycle = static_cast<TVaqPasswordCycle>(cycle + 1);
    if (f_WorkMode) ConnectInRound();
    return;
  }

  // With all cycles tried, the answers are combined: blocked and duplicate accounts take priority
  // over wrong passwords. Index 0 is the static password, so a wrong answer there sets
  // staticWrong, and a wrong answer at any later index sets dynamicWrong.
  bool anyBlock = false, anyDupl = false, staticWrong = false, dynamicWrong = false;
  for (int32_t i = 0; i <= further && i < static_cast<int32_t>(f_Pass_Answers.size()); ++i) {
    const int32_t answer = f_Pass_Answers[i];
    anyBlock = anyBlock || answer == kAnswerBlock;
    anyDupl = anyDupl || answer == kAnswerDupl;
    if (answer == kAnswerWrong) (i == 0 ? staticWrong : dynamicWrong) = true;
  }
  auto report = [&](UView aText) {
    RaiseSync(f_Events.OnServerProtocolError, kLoginRefusedExitCode, UStr(aText), noDebug);
  };
  TVaqServer* server = ServerRef();
  if (anyBlock) {
    report(u"ACCOUNT IS BLOCKED");
    if (f_WorkMode) StartReconnectPause();
  } else if (anyDupl) {
    report(u"ACCOUNT IS ALREADY CONNECTED");
    if (f_WorkMode) StartReconnectPause();
  } else if (server && server->BackupMode.load() && f_Pass_Answers[0] == kAnswerWrong) {
    report(u"ACCOUNT IS BLOCKED or INVALID PASSWORD");
    if (f_WorkMode) CountFailureAndPause();
  } else if (staticWrong || dynamicWrong) {
    UStr text = u"WRONG AUTH DATA OR PASSWORD: ";
    text += staticWrong && dynamicWrong ? u"Static & Dynamic" : staticWrong ? u"Static"
                                                                            : u"Dynamic";
    report(text);
    if (f_WorkMode) {
      // Only a wrong static password counts against the reconnect budget; a wrong dynamic one
      // leads to a request for a new password instead.
      if (staticWrong) {
        CountFailureAndPause();
      } else {
        // A new dynamic password is asked for after the pause has begun, so that a System
        // Manager that fails at once never makes a tight loop of attempts.
        StartReconnectPause();
        RequestDynamicPassword();
      }
    }
  } else {
    report(u"UNKNOWN SERVER ERROR");
    if (f_WorkMode) CountFailureAndPause();
  }
}

// ---- Main server, time-outs, server change -------------------------------------------------------

void TVaqManager::OnMainServerOnline(int32_t aServerType) {
  // Online reports for the backup server are ignored; any type other than main or backup throws.
  if (aServerType == fcst_BACKUP) return;
  if (aServerType != fcst_MAIN)
    throw EVaqError(u"Invalid server type for \"Server online\" event");
  TVaqServer* server = ServerRef();
  // When the main server returns while backup is in use, backup mode is dropped, the next round
  // starts with the static password, and a reconnect pause begins; on main, the manager only
  // disconnects.
  if (server && server->BackupMode.load()) {
    server->BackupMode.store(false);
    RaiseSync(f_Events.OnBackupModeChanged, false);
    f_PasswordCycle = dpc_Static;
    Disconnect();
    StartReconnectPause();
    return;
  }
  Disconnect();
}

// Unlike _tr_SessionExpired, a time-out also resets the connection state, clears the transit flag
// and disconnects the protocol.
void TVaqManager::_tr_Timeout() {
  ResetConnectionState();
  f_TxRequestError = tre_NoConnection;
  f_TxDataEndedInTransit = false;
  // No disconnect sound: the radio side goes back to listening.
  f_ConnectFlagForDisconnectSound = false;
  ResetAudioToListen();
  RaiseSync(f_Events.OnServerTimeout);
  DisconnectProtocol();
}

void TVaqManager::_tr_SessionExpired() {
  f_TxRequestError = tre_NoConnection;
  ResetAudioToListen();
  RaiseSync(f_Events.OnSessionExpired);
}

void TVaqManager::ChangeServerAndReconnect(UView aServer, int32_t aPort, UView aNetwork) {
  RaiseSync(f_Events.OnChangeServer, UStr(aServer), aPort, UStr(aNetwork));
  TVaqServer* server = ServerRef();
  if (!server) throw EVaqError(u"server is not assigned");
  UStr backupAddress;
  int32_t backupPort = 0;
  // When the configuration lists no backup for the new server, the new server itself is stored as
  // its backup.
  if (!p_Cfg || !FindBackupServer(p_Cfg->System, aServer, aPort, backupAddress, backupPort)) {
    backupAddress = UStr(aServer);
    backupPort = aPort;
  }
  // The new server is tried first: a backup mode of the old server would keep its backup
  // server in use and refuse the new one.
  if (server->BackupMode.load()) {
    server->BackupMode.store(false);
    RaiseSync(f_Events.OnBackupModeChanged, false);
  }
  server->SetMainServerAddress(aServer);
  server->SetMainServerPort(aPort);
  server->SetBackupServer(backupAddress, backupPort);
  SetLinkNetworkName(aNetwork);
  Disconnect();
  f_DtmfServerChange = true;
  StartReconnectPause();
}

// ---- System Manager records ----------------------------------------------------------------------

void TVaqManager::SystemManagerError(int32_t aExitCode, const UStr& aText, const UStr& aDebug) {
  TVaqLoginInfo* login = LoginInfoRef();
  const bool dynamic = DynamicMode();
  // With a dynamic e-mail password already known, a System Manager failure does not end the round:
  // that password is used and, in work mode, connecting resumes at once. Otherwise the connection
  // state is reset and the reconnect pause starts.
  bool havePassword = false;
  if (dynamic && login && !login->PassDynEMailOnly().empty()) {
    login->li_PasswordToConnect = login->PassDynEMailOnly();
    havePassword = true;
  } else {
    ResetConnectionState();
    StartReconnectPause();
  }
  RaiseSync(f_Events.OnManagerError, aExitCode, aText, aDebug);
  if (f_WorkMode && dynamic && havePassword) ConnectInRound();
}

void TVaqManager::On_DynPassRecord(TVaqCLIManagerQueueRecord& aRecord) {
  switch (aRecord.mqr_Cmd) {
    case mqc_DynPass_ProxyConnectError:
      // A one-shot password request leaves the connection state and the pause untouched.
      if (!f_OneShotPasswordRequest) {
        ResetConnectionState();
        StartReconnectPause();
      }
      RaiseSync(f_Events.OnProxyConnectError, static_cast<TVaqProxyType>(aRecord.mqr_Int1),
                aRecord.mqr_Uni1);
      return;
    case mqc_DynPass_ManagerConnecting:
      RaiseSync(f_Events.OnManagerConnecting, aRecord.mqr_Uni1, aRecord.mqr_Int1);
      return;
    case mqc_DynPass_ManagerConnected:
      RaiseSync(f_Events.OnManagerConnected);
      return;
    case mqc_DynPass_ManagerError:
      SystemManagerError(aRecord.mqr_Int1, aRecord.mqr_Uni1, aRecord.mqr_Uni2);
      return;
    case mqc_DynPass_PasswordRequested:
      if (aRecord.mqr_Bool1)
        RaiseSync(f_Events.OnManagerStaticPassRequested, aRecord.mqr_Uni1);
      else
        RaiseSync(f_Events.OnManagerDynamicPassRequested, aRecord.mqr_Uni1);
      return;
    case mqc_DynPass_StaticPasswordOK:
      RaiseSync(f_Events.OnManagerStaticPass_OK);
      return;
    case mqc_DynPass_GotDynamicPassword: {
      TVaqLoginInfo* login = LoginInfoRef();
      if (!login) return;
      const UStr& password = aRecord.mqr_Uni1;
      const UStr server = f_ProtoPort->ServerAddress();
      login->li_PasswordToConnect = password;
      // A password that differs from the stored one, or that was got for another server address,
      // replaces both dynamic passwords and the server binding and is announced as new. For
      // one-shot requests the abort mode is set to dpam_New here and to dpam_Any on a repeat, and
      // the event flags compare against it.
      if (password != login->f_PassDynEMailOnly ||
          server != login->li_ServerAddressDynamicPasswordFor) {
        login->f_PassDynEMailOnly = password;
        login->f_PassDynEMailServer = password;
        login->li_ServerAddressDynamicPasswordFor = server;
        login->li_ServerPortDymamicPasswordFor = f_ProtoPort->ServerPort();
        if (f_OneShotPasswordRequest) f_DynPassAbortMode = dpam_New;
        RaiseSync(f_Events.OnGotDynamicPassword, password, f_DynPassAbortMode == dpam_Any);
        RaiseSync(f_Events.OnGotNewDynamicPassword, login->li_EMailAddress(), server, password,
                  f_DynPassAbortMode == dpam_New);
      } else {
        if (f_OneShotPasswordRequest) f_DynPassAbortMode = dpam_Any;
        RaiseSync(f_Events.OnGotDynamicPassword, password, f_DynPassAbortMode == dpam_Any);
      }
      // In work mode the round continues with the stored password, keeping the current password
      // cycle.
      if (f_WorkMode) ConnectInRound();
      return;
    }
    // A rejected static password resets the connection and starts the reconnect pause; no attempt
    // follows at once.
    case mqc_DynPass_InvalidStaticPassword:
      ResetConnectionState();
      RaiseSync(f_Events.OnManagerWrongStaticPassword, aRecord.mqr_Uni1);
      StartReconnectPause();
      return;
    default:
      return;
  }
}
