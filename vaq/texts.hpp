// Fixed user-facing texts of the Vaq layer, one accessor each (log lines, events and error
// messages), the status texts that the run driver writes to the log while the client connects,
// and the log prefixes of started programs.
#pragma once

#include <cstdint>

#include "base/types.hpp"
#include "vaq/enums.hpp"

// ---------------------------------------------------------------------------------------------
// Fixed texts.

UStr TextWrongAuthDataOrPassword();
UStr TextStatic();
UStr TextDynamic();
UStr TextAccountIsBlocked();
UStr TextAccountIsAlreadyConnected();
UStr TextAccountIsBlockedOrInvalidPassword();
UStr TextUnknownServerError();
UStr TextNoServerVersionTag();
UStr TextInvalidServerVersion();
UStr TextNoAccessLevelTag();
UStr TextNoControlValueTag();
UStr TextInvalidControlValue();
UStr TextInvalidDefaultProxy();
UStr TextInvalidProxyType();
UStr TextInvalidServerResponse();
UStr TextErrorOfConnectingToProxyServer();
UStr TextConnectingToProxyServer();
UStr TextVaqProtocolIsInitiated();
UStr TextVaqProtocolExtensions();
UStr TextRecorderFileIsWritten();
UStr TextConnectedToProxyServer();
UStr TextConnectingToVaqSystemManager();
UStr TextConnectedToVaqSystemManager();
UStr TextVaqSystemManagerError();
UStr TextConnectingToVaqServer();
UStr TextErrorOfConnectingToVaqServer();
UStr TextConnectedToVaqServer();
UStr TextDisconnecting();
UStr TextDisconnectedOk();
UStr TextInvalidRadioInterfaceConfiguration();
UStr TextInvalidRadioInterfaceType();
UStr TextInvalidWireMode();
UStr TextRxIsStarted();
UStr TextRxIsStopped();
UStr TextRxIsAborted();
UStr TextTxIsRequested();
UStr TextTxRequestIsDiscarded();
UStr TextTxIsRejected();
UStr TextAudioEngineWasReinitialized();
UStr TextCarrierOn();
UStr TextCarrierOff();
UStr TextServiceSoundIsStarted();
UStr TextServiceSoundIsStopped();
UStr TextExternalSoundIsStarted();
UStr TextExternalSoundIsStopped();
UStr TextExternalSoundIsAborted();
UStr TextInternal();
UStr TextWorkStarted();
UStr TextWorkStopped();
UStr TextTxIsApprovedAndStarted();
UStr TextTxIsStopped();
UStr TextTxHaveBeenAbortedByServer();
UStr TextTxStartedWaitEndOfTxData();
UStr TextTxDataEnded();
UStr TextNetworks();
UStr TextAutomaticPrivateReplyIsSent();
UStr TextPublic();
UStr TextPrivate();
UStr TextMessageFrom();
UStr TextSentPrivateMessageTo();
UStr TextSentPublicMessage();
UStr TextRxBufferPoolUnderflow();
UStr TextAudioBufferPoolUnderflow();
UStr TextAudioIsNotResponding();
UStr TextServerTimedOut();
UStr TextSessionExpired();
UStr TextServerTimeoutHard();
UStr TextBlockedClients();
UStr TextMutedClients();
UStr TextAdministrators();
UStr TextModes();
UStr TextNotices();
UStr TextPlayBufferIsEmpty();
UStr TextSilentBlockIsInserted();
UStr TextRxIsWaitingPlayStop();
UStr TextPeerDisconnected();
UStr TextReadTimedOut();
UStr TextWriteTimedOut();
UStr TextVaqServerProtocolError();
UStr TextVaqServerAnswer();
UStr TextAccessList();
UStr TextNewStaticPasswordSentToEmail(UView email);

// ---------------------------------------------------------------------------------------------
// Status texts for the log.

// "Backup server mode: ON" / "... OFF".
UStr TextBackupServerMode(bool on);
// "Connecting to Vaq Server: <host:port> ..." (an IPv6 host in brackets).
UStr TextConnectingToVaqServerAt(UView host, int32_t port);
// "Connecting to proxy-server: <type>:<host:port> ...".
UStr TextConnectingToProxyServerAt(TVaqProxyType proxyType, UView host, int32_t port);
// "Dynamic password is requested", with ": " and the detail when the flag is set.
UStr TextDynamicPasswordIsRequested(bool withDetail, UView detail);
// "Static password is requested", with ": " and the detail when the flag is set.
UStr TextStaticPasswordIsRequested(bool withDetail, UView detail);

// ---------------------------------------------------------------------------------------------
// Log prefixes of started programs: an output line, and a failure to start one.

inline constexpr UView VaqLogPrefixExec = u"EXEC: ";
inline constexpr UView VaqLogPrefixExecError = u"ERROR: EXEC: ";
