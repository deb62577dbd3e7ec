// The events the client manager publishes to its owner, declared from one table so that the names
// of the declarations, of the wiring and of the tests cannot drift apart.
//
// Every event is raised from the manager thread and runs in the owner's main thread while the
// manager waits (IMainThreadSync), except OnAudioDead, which runs in the thread that frees the
// audio engine. An event that is not set is not raised.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/tick.hpp"
#include "base/types.hpp"
#include "vaq/cfgnames.hpp"
#include "vaq/enums.hpp"
#include "vaq/message.hpp"
#include "vaq/records.hpp"

// Only a reference to this type appears in the table (OnReadDynPass), so the declaration alone is
// enough and the full definition stays out of this header.
class TVaqLoginInfo;

// X(name, parameter list). The order is the order of the owner's wiring.
#define VAQ_MANAGER_EVENTS(X)                                                                     \
  X(OnInfo, ())                                                                                   \
  X(OnReopenLog, ())                                                                              \
  X(OnBackMessageFromChannelToGUI, (std::unique_ptr<TVaqMessage> aMessage))                       \
  X(OnProxyConnecting, (TVaqProxyType aProxyType, const UStr& aProxyAddress, int32_t aProxyPort)) \
  X(OnProxyConnected, ())                                                                         \
  X(OnProxyConnectError, (TVaqProxyType aProxyType, const UStr& aConnectError))                   \
  X(OnManagerStart, ())                                                                           \
  X(OnManagerDynamicPassRequested, (const UStr& aText))                                           \
  X(OnManagerStaticPassRequested, (const UStr& aText))                                            \
  X(OnManagerStaticPass_OK, ())                                                                   \
  X(OnManagerConnecting, (const UStr& aAddress, int32_t aPort))                                   \
  X(OnManagerConnected, ())                                                                       \
  X(OnManagerError, (int32_t aAppExitCode, const UStr& aText, const UStr& aDebug))                \
  X(OnManagerWrongStaticPassword, (const UStr& aInvalidPassword))                                 \
  X(OnGotDynamicPassword, (const UStr& aPassword, bool aAbort))                                   \
  X(OnGotNewDynamicPassword,                                                                      \
    (const UStr& aEMail, const UStr& aServer, const UStr& aPassword, bool aAbort))                \
  X(OnReadDynPass, (const UStr& aEMail, const UStr& aServerAddress, TVaqLoginInfo& aLoginInfo))   \
  X(OnServerProtocolError, (int32_t aAppExitCode, const UStr& aText, const UStr& aDebug))         \
  X(OnServerAnswerWrong,                                                                          \
    (TVaqPasswordCycle aPasswordCycle, const UStr& aWrongPassword, const UStr& aVaqMessage))      \
  X(OnServerAnswerBlock, (const UStr& aVaqMessage))                                               \
  X(OnServerAnswerError, (const UStr& aVaqMessage))                                               \
  X(OnServerAnswerDupl, (const UStr& aVaqMessage))                                                \
  X(OnBackupModeChanged, (bool aMode))                                                            \
  X(OnServerVerify, (TVaqCheckedServerType aServerType, const UStr& aAddress, int32_t aPort,      \
                     bool aVerifyResult, const UStr& aDebugInfo))                                 \
  X(OnChangeServer, (const UStr& aAddress, int32_t aPort, const UStr& aNetwork))                  \
  X(OnConnecting, (const UStr& aAddress, int32_t aPort))                                          \
  X(OnConnected, ())                                                                              \
  X(OnConnectError, (const UStr& aText))                                                          \
  X(OnPeerDisconnected, ())                                                                       \
  X(OnDisconnecting, ())                                                                          \
  X(OnDisconnected, ())                                                                           \
  X(OnHandshaking, (int32_t aClientProtocol, const UStr& aDebug))                                 \
  X(OnHandshaked, (int32_t aLastClientVersion, int32_t aServerVersion, const UStr& aText))        \
  X(OnLoggingIn1, ())                                                                             \
  X(OnLoggedIn1, (TVaqClientPrivilege aPrivilege))                                                \
  X(OnLogin2, ())                                                                                 \
  X(OnLogged2, ())                                                                                \
  X(OnLogin3, ())                                                                                 \
  X(OnLogged3, ())                                                                                \
  X(OnProtocolInitiated, ())                                                                      \
  X(OnProtocolNetChanged, ())                                                                     \
  X(OnProtocolAccessInfo, ())                                                                     \
  X(OnUnknownMarker, (int32_t aUnknownMarker))                                                    \
  X(OnClientsArray, ())                                                                           \
  X(OnBlocksArray, (TKwaTick32 aTick))                                                            \
  X(OnMutesArray, (TKwaTick32 aTick))                                                             \
  X(OnAdminsArray, (TKwaTick32 aTick))                                                            \
  X(OnModesArray, (TKwaTick32 aTick))                                                             \
  X(OnRightsArray, (TKwaTick32 aTick))                                                            \
  X(OnNoticesArray, (TKwaTick32 aTick))                                                           \
  X(OnNetworksArray, (TKwaTick32 aTick))                                                          \
  X(OnKeepalive, ())                                                                              \
  X(OnRxStarted, (const TVaqClientRec& aClientRec))                                               \
  X(OnRxStopped, (uint32_t aTicks, uint32_t aSound, int32_t aLoops, int32_t aWaits))              \
  X(OnRxAborted, ())                                                                              \
  X(OnReceivedMessage, ())                                                                        \
  X(OnRxBufferPoolUnderflow, ())                                                                  \
  X(OnAudioBufferPoolUnderflow, ())                                                               \
  X(OnAudioHardwareTimeout, ())                                                                   \
  X(OnServerTimeout, ())                                                                          \
  X(OnServerTimeoutHard, ())                                                                      \
  X(OnSessionExpired, ())                                                                         \
  X(OnAudioDead, ())                                                                              \
  X(OnReinitAudioLibrary, ())                                                                     \
  X(OnProtoRxSkipTime, (int32_t aTicks))                                                          \
  X(OnTxRequested, ())                                                                            \
  X(OnTxRequestDiscarded, ())                                                                     \
  X(OnTxRejected, ())                                                                             \
  X(OnTxApproved, ())                                                                             \
  X(OnTxStopped, (uint32_t aTicks, uint32_t aSound, int32_t aLoops, int32_t aWaits))              \
  X(OnTxAbortedByServer, (uint32_t aTicks, uint32_t aSound, int32_t aLoops, int32_t aWaits))      \
  X(OnTxDataEnded, ())                                                                            \
  X(OnWorkModeChanged, (bool aWork))                                                              \
  X(OnPttStatusChanged, ())                                                                       \
  X(OnLightStatusChanged, ())                                                                     \
  X(OnConnectStatusChanged, ())                                                                   \
  X(OnCarrierOn, ())                                                                              \
  X(OnCarrierOff, ())                                                                             \
  X(OnServiceSoundStarted, (TVaqServiceSound aServiceSound))                                      \
  X(OnServiceSoundStopped, (TVaqServiceSound aServiceSound))                                      \
  X(OnExternalSoundStart, ())                                                                     \
  X(OnExternalSoundStop, ())                                                                      \
  X(OnExternalSoundAborted, ())                                                                   \
  X(OnPlayBufferIsEmpty, ())                                                                      \
  X(OnPlayMax, (int32_t aMax))                                                                    \
  X(OnCaptMax, (int32_t aMax))                                                                    \
  X(OnThreadTerminated, ())                                                                       \
  X(OnRxWaitsPlayStop, ())                                                                        \
  X(OnPlayedBlocks, ())                                                                           \
  X(OnSilentBlockInserted, ())                                                                    \
  X(OnSkippedBlocksPlay, ())                                                                      \
  X(OnTxAbortedByClient, ())

// Expanding the table with VAQ_DECLARE_EVENT gives one std::function member per row, in table
// order. Each member is named after its row and takes that row's parameter list. Wiring an event
// means assigning a callable to its member.
struct TVaqManagerEvents {
// The Params argument keeps its own parentheses, which stops the commas inside it from splitting
// the macro arguments. It also makes "void Params" a function type: X(OnConnecting, (const UStr&
// aAddress, int32_t aPort)) becomes std::function<void (const UStr& aAddress, int32_t aPort)>
// OnConnecting;.
#define VAQ_DECLARE_EVENT(Name, Params) std::function<void Params> Name;
  VAQ_MANAGER_EVENTS(VAQ_DECLARE_EVENT)
#undef VAQ_DECLARE_EVENT
};

// Each row expands to "+1", so the expression below reads 0 +1 +1 ... with one term per row. A
// table of three rows gives 0 +1 +1 +1 = 3. Adding or removing a row moves the count with it, so
// nothing has to be edited by hand.
#define VAQ_COUNT_EVENT(Name, Params) +1
// The count is constexpr, which lets it size the names array below as a template argument. Because
// the array and the struct come from the same table, the count always matches the number of
// initialisers.
inline constexpr int32_t VaqManagerEventCount = 0 VAQ_MANAGER_EVENTS(VAQ_COUNT_EVENT);
#undef VAQ_COUNT_EVENT

// The names of the events in table order (for reports and the tests).
#define VAQ_NAME_EVENT(Name, Params) u## #Name,
// The # operator turns the event name into a string literal, and ## joins the u prefix to it. So
// OnInfo yields u"OnInfo", a UTF-16 literal that becomes a UView. Index i of the array names the
// i-th member of TVaqManagerEvents, because both follow table order.
inline constexpr std::array<UView, VaqManagerEventCount> VaqManagerEventNames = {
    VAQ_MANAGER_EVENTS(VAQ_NAME_EVENT)};
#undef VAQ_NAME_EVENT
