/*
 * Answers questions about the manager queue codes from one table of target bits, runs one dispatch
 * pass of the manager's queue, and builds the text answers sent to the command channel. The
 * dispatcher pulls a batch and throws for any code without the manager bit. While the protocol is
 * disconnected, it answers the channel requests that need the protocol with a not-connected code,
 * and it hands every other record to the handler. The local batch array owns the records
 * throughout, so every exit path disposes of them. Radio control is split in two: decoding a
 * control byte into an action, and rendering an answer text from given PTT and COS states.
 */
#include "client/mngr_queue.hpp"

#include <utility>

#include "vaq/errors.hpp"

namespace {

// One-letter aliases keep the columns of the table below aligned; they combine with | like the
// bits they name.
constexpr uint8_t M = VaqMqTargetManager;
constexpr uint8_t P = VaqMqTargetProtocol;
constexpr uint8_t C = VaqMqTargetCommand;

// Target queues of every code, indexed by the code.
// clang-format off
constexpr std::array<uint8_t, VaqManagerQueueCommandCount> kTargets = {
    P,     P,     P,     M | P, M | P, P,     P,     P,     P,     P,      // 0-9
    P,     P,     P,     P,     P,     P,     P,     P,     P,     P,      // 10-19
    P,     P,     M,     M,     M | C, M | C, M | P, M | P, M,     M | P,  // 20-29
    M | P, M | P, M | P, M | P, M | P, M | P, M | P, M,     M | P, C,      // 30-39
    M,     M | C, M | C, M,     M,     M,     M,     M,     M,     M,      // 40-49
    M,     M,     0,     M,     M,     M,     M,     M,     M,     M,      // 50-59
    M,     M,     M,     M,     M,     M,     M,     M,     M,     M,      // 60-69
    M,     M,     M,     M,     M,     M,     M,     M,     M,     M,      // 70-79
    M,     M,     M,     M,     M,     M,     M,     M,     M,     M,      // 80-89
    M,     M,     M,     M,     M,     M,     M,     M,     M,     M,      // 90-99
    M,     M,     M,     M,     M,     M,     M,     M,     M,     M,      // 100-109
    M,     M,     M,     M,     M,     M,     M,     M,     M,     M,      // 110-119
    M,     M,     M,     M,     M,     0,     M,                           // 120-126
};
// clang-format on

bool ValidCode(int32_t aCode) { return aCode >= 0 && aCode < VaqManagerQueueCommandCount; }

}  // namespace

// An out-of-range code yields 0 before any indexing, so the table is never read outside its 127
// entries. Example: 3 gives M | P = 0x03, 52 gives 0, and -1 or 127 give 0.
uint8_t VaqManagerQueueTargets(int32_t aCode) {
  return ValidCode(aCode) ? kTargets[static_cast<size_t>(aCode)] : 0;
}

// Only the manager bit is tested: 24 has M | C = 0x05 and is handled, while 39 has only C = 0x04
// and is not.
bool VaqManagerQueueHandledByManager(int32_t aCode) {
  return (VaqManagerQueueTargets(aCode) & VaqMqTargetManager) != 0;
}

// This list does not come from the table. Every listed code also carries the manager bit, and 37
// and 28 are handled by the manager without needing the protocol.
bool VaqManagerQueueNeedsProtocol(int32_t aCode) {
  switch (aCode) {
    case mqc_MessageToServerFromChannel:
    case mqc_GetListOfClientsToChannel:
    case mqc_ChannelClientMuteUnmute:
    case mqc_ChannelClientBlockUnblock:
    case mqc_ChannelAdminAddDel:
    case mqc_ChannelRightAddDel:
    case mqc_ChannelRightMarkUnmark:
    case mqc_ChannelModeConn:
    case mqc_ChannelModeTalk:
    case mqc_ChannelMoveClient:
    case mqc_ChannelNotice:
    case mqc_ChannelNetwork:
      return true;
    default:
      return false;
  }
}

// ---- Record and queue ---------------------------------------------------------------------------

TVaqCLIManagerQueueRecord::~TVaqCLIManagerQueueRecord() {
  // The message in mqr_Obj1 goes with the unique pointer.
  if (mqr_Cmd == mqc_AcceptPeerAmplitude || mqr_Cmd == mqc_AcceptPeerCommand) {
    // A connection nobody took over is dropped; the handle is released whatever close answers.
    (void)SocketCloseAndReset(mqr_Sock1);
  }
}

// The push comes before the interrupt, so a consumer woken by it finds the record already queued.
// With a null waiter, the record waits until the consumer next looks at its queue.
void VaqPostManagerQueueRecord(TVaqCLIManagerQueue& aQueue, TVaqCLIManagerQueueRecordPtr aRecord,
                               TWaiter2Base* aWaiter) {
  aQueue.PushData(std::move(aRecord));
  if (aWaiter != nullptr) aWaiter->SetInterrupt();
}

// A null current thread makes every request stale, even a record whose mqr_Obj2 is also null. Both
// thread and number must match, so a request from an earlier command thread that carries the same
// number is dropped.
bool VaqChannelRequestIsCurrent(const TVaqCLIManagerQueueRecord& aRecord,
                                const TVaqCLICommandThread* aCurrentThread, int32_t aCurrentUniq) {
  return aCurrentThread != nullptr && aRecord.mqr_Obj2 == aCurrentThread &&
         aRecord.mqr_Int2 == aCurrentUniq;
}

// ---- Dispatch -----------------------------------------------------------------------------------

int32_t VaqDispatchManagerQueue(TVaqCLIManagerQueue& aQueue, IVaqManagerQueueHandler& aHandler) {
  // The local array owns what it holds: whatever is still in it when the pass ends, normally or
  // by an exception, is disposed of.
  std::array<TVaqCLIManagerQueueRecordPtr, VaqManagerDispatchBatch> batch;
  // At most 32 records are pulled. When n is 0, nothing is handled and 0 is returned.
  const int32_t n = aQueue.PullDataArray(batch.data(), VaqManagerDispatchBatch);
  for (int32_t i = 0; i < n; ++i) {
    TVaqCLIManagerQueueRecordPtr& rec = batch[static_cast<size_t>(i)];
    // A pulled record is never an empty pointer, because a push of an empty pointer queues
    // nothing.
    const int32_t code = rec->mqr_Cmd;
    if (!VaqManagerQueueHandledByManager(code)) {
      // On this throw, the batch array's destruction disposes of this record and every later one
      // in the batch, handled or not.
      throw EVaqError("Unknown manager queue command: " + std::to_string(code));
    }
    if (VaqManagerQueueNeedsProtocol(code) && !aHandler.ProtocolConnected()) {
      // The thread and request number are passed on so the handler can drop an answer to a stale
      // request. The record stays in its slot and is disposed of below.
      aHandler.AnswerChannelCode(fsca_NotConnectedToServer, rec->mqr_Obj2,
                                 rec->mqr_Int2);
      continue;
    }
    // The handler may move the record out; that slot is then empty, and resetting it below does
    // nothing.
    aHandler.HandleRecord(rec);
  }
  // Disposes of what the handler left in place, in pull order, before returning. Slots beyond n
  // were never filled.
  for (int32_t i = 0; i < n; ++i) batch[static_cast<size_t>(i)].reset();
  return n;
}

// ---- Radio control -----------------------------------------------------------------------------

TVaqRadioControlAction VaqRadioControlDecode(int32_t aControlByte) {
  // The default action makes no change and has Answer 0, which is what any unlisted byte returns.
  TVaqRadioControlAction a;
  switch (aControlByte) {
    case 1:
    case 2:
    case 3:
      // Only 1 to 3 set an answer; the enabling and disabling bytes change settings and answer
      // nothing.
      a.Answer = static_cast<uint8_t>(aControlByte);
      break;
    case 0x41:  // 'A'
      a.SetPtt = true;
      a.PttEnabled = true;
      break;
    case 0x42:  // 'B'
      a.SetCos = true;
      a.CosDisabled = false;
      break;
    case 0x43:  // 'C'
      a.SetCos = true;
      a.CosDisabled = false;
      a.SetPtt = true;
      a.PttEnabled = true;
      break;
    case 0x81:
      a.SetPtt = true;
      a.PttEnabled = false;
      break;
    case 0x82:
      a.SetCos = true;
      a.CosDisabled = true;
      break;
    // Example: 0x83 yields SetCos with CosDisabled true and SetPtt with PttEnabled false, while
    // Answer stays 0.
    case 0x83:
      a.SetCos = true;
      a.CosDisabled = true;
      a.SetPtt = true;
      a.PttEnabled = false;
      break;
    default:
      break;
  }
  return a;
}

// The number after "+" counts the state lines that follow. Example: Answer 3 with PTT enabled and
// COS disabled gives "+2\r\nCOS: Disabled\r\nPTT: Enabled\r\n".
std::string VaqRadioControlAnswerText(uint8_t aAnswer, bool aPttEnabled, bool aCosDisabled) {
  const char* ptt = aPttEnabled ? "PTT: Enabled" : "PTT: Disabled";
  const char* cos = aCosDisabled ? "COS: Disabled" : "COS: Enabled";
  switch (aAnswer) {
    case 1:
      return std::string("+1\r\n") + ptt + "\r\n";
    case 2:
      return std::string("+1\r\n") + cos + "\r\n";
    case 3:
      return std::string("+2\r\n") + cos + "\r\n" + ptt + "\r\n";
    default:
      return std::string();
  }
}

// ---- Channel query answers ----------------------------------------------------------------------

std::string VaqChannelAnswerNetwork(UView aNetworkName) {
  return "+1\r\n" + UToUtf8(aNetworkName) + "\r\n";
}

std::string VaqChannelAnswerNetworks(const std::vector<UStr>& aNetworkNames) {
  // The count comes from the vector size, so it always matches the lines appended; an empty list
  // gives just "+0\r\n".
  std::string out = "+" + std::to_string(aNetworkNames.size()) + "\r\n";
  for (const UStr& name : aNetworkNames) out += UToUtf8(name) + "\r\n";
  return out;
}

std::string VaqChannelAnswerWorkStatus(bool aWorkOn) {
  return aWorkOn ? "+1\r\nWork: Started\r\n" : "+1\r\nWork: Stopped\r\n";
}

// The count is written as a signed decimal.
std::string VaqChannelAnswerBuffers(int32_t aFreeBuffers) {
  return "+1\r\n" + std::to_string(aFreeBuffers) + "\r\n";
}
