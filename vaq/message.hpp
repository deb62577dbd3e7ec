// Text messages of the Vaq network.
//
// A TVaqMessage is one text message on its way in from the server (the protocol thread fills it)
// or out to the server (created by the command channel, the manager or an automatic reply, sent
// by the protocol thread). Queues of messages hold them by pointer; whoever holds the pointer
// owns the message unless DoNofFreeAfterSendOut says that the sender keeps it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/types.hpp"
#include "vaq/records.hpp"

enum TVaqMessageSource : uint8_t {
  fms_In,            // received from the server
  fms_OutChannel,    // from the command channel
  fms_OutGUI,        // from the manager's operations
  fms_OutAutoReply,  // automatic reply
};

class TVaqMessage {
 public:
  // At most this many received bytes are kept in OriginalRaw.
  static constexpr size_t kOriginalRawLimit = 200;
  // Outgoing texts are cut to this many characters.
  static constexpr int32_t kTextMaxChars = 500;

  explicit TVaqMessage(TVaqMessageSource source);
  ~TVaqMessage();
  TVaqMessage(const TVaqMessage&) = delete;
  TVaqMessage& operator=(const TVaqMessage&) = delete;

  // A new message from `source` to the receiver id trimmed at both ends (private when that id
  // is not empty, public otherwise), holding one line: the text with every "</MS>" removed,
  // trimmed, cut to its first 500 characters and trimmed again. Characters are code points: a
  // surrogate pair counts as one and is never split. Should building fail, the half-built
  // message is freed and the exception passed on.
  static std::unique_ptr<TVaqMessage> CreateTextMessage(TVaqMessageSource source,
                                                        UView receiverId, UView text);

  // Receiver id and raw bytes emptied, ClientFromRec reset by VaqClientRecClear, lines removed.
  // Source, validator and flags stay.
  void Clean();

  void AddLine(UView text);
  int32_t Count() const { return static_cast<int32_t>(f_Lines.size()); }
  // An index below 0 or beyond the last line raises ERangeError "Invalid line index".
  const UStr& getLine(int32_t index) const;
  void putLine(int32_t index, UView text);

  // Appends as many of the bytes as still fit under the 200-byte limit; the rest is dropped.
  void AddOriginal(std::string_view bytes);

  TVaqMessageSource Source() const { return f_Source; }
  const std::string& OriginalRaw() const { return f_OriginalRaw; }

  // Free for the user of the message (the message itself does not look at it).
  int32_t f_Validator = 0;

  UStr ClientIdToU;             // receiver's client id; empty for a public message
  TVaqClientRec ClientFromRec;  // the sender (received) or the receiver (command channel)
  bool PrivateMessage = false;
  bool AutoReplyEnabled = false;       // the loop locker allowed an automatic reply
  bool DoNofFreeAfterSendOut = false;  // the sender keeps the object after sending

 private:
  TVaqMessageSource f_Source;
  std::string f_OriginalRaw;
  std::vector<UStr> f_Lines;
};
