// Text messages of the Vaq network.
#include "vaq/message.hpp"

#include "base/text.hpp"
#include "vaq/clienttext.hpp"
#include "vaq/scan.hpp"

TVaqMessage::TVaqMessage(TVaqMessageSource source) : f_Source(source) {}

TVaqMessage::~TVaqMessage() { Clean(); }

std::unique_ptr<TVaqMessage> TVaqMessage::CreateTextMessage(TVaqMessageSource source,
                                                            UView receiverId, UView text) {
  auto msg = std::make_unique<TVaqMessage>(source);
  msg->ClientIdToU = TrimUnicodeSpaces(UStr(receiverId));
  // The test follows trimming, so an id of spaces only gives a public message.
  msg->PrivateMessage = !msg->ClientIdToU.empty();
  msg->AddLine(TrimCutTextW(StripMsTag(text), kTextMaxChars));
  return msg;
}

void TVaqMessage::Clean() {
  ClientIdToU.clear();
  f_OriginalRaw.clear();
  VaqClientRecClear(ClientFromRec);
  f_Lines.clear();
}

void TVaqMessage::AddLine(UView text) { f_Lines.emplace_back(text); }

// The bounds check comes before the cast, since a negative index would turn into a huge size_t.
const UStr& TVaqMessage::getLine(int32_t index) const {
  if (index < 0 || index >= Count()) throw ERangeError(UStr(u"Invalid line index"));
  return f_Lines[static_cast<size_t>(index)];
}

void TVaqMessage::putLine(int32_t index, UView text) {
  if (index < 0 || index >= Count()) throw ERangeError(UStr(u"Invalid line index"));
  f_Lines[static_cast<size_t>(index)] = UStr(text);
}

void TVaqMessage::AddOriginal(std::string_view bytes) {
  // Only this method appends, so the size never exceeds the limit and room cannot underflow: with
  // 190 bytes kept and 30 arriving, 10 are appended, and once full nothing is.
  const size_t room = kOriginalRawLimit - f_OriginalRaw.size();
  f_OriginalRaw.append(bytes.substr(0, bytes.size() < room ? bytes.size() : room));
}
