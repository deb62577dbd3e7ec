// Link attributes of a connection.
#include "vaq/linkattr.hpp"

#include "vaq/extflags.hpp"

// The set and the clear are each one atomic read-modify-write, so switches that threads flip at
// the same time on different bits never undo each other. Clearing 0x8, for example, ANDs the word
// with ~0x8.
void TVaqLinkAttr::SetBits(uint32_t bits, bool on) noexcept {
  if (on)
    f_ExtProtoFlagsCfg.fetch_or(static_cast<int32_t>(bits));
  else
    f_ExtProtoFlagsCfg.fetch_and(static_cast<int32_t>(~bits));
}

void TVaqLinkAttr::SetProtoListFormat(TVaqProtoListFormat aFormat) noexcept {
  // The mask keeps an out-of-range format value from reaching bits above 0-1.
  const uint32_t format = static_cast<uint32_t>(aFormat) & VAQ_EXT_LIST_FORMAT_MASK;
  int32_t old = f_ExtProtoFlagsCfg.load();
  int32_t next;
  // On failure compare_exchange_weak reloads old, so next is rebuilt from the current word and
  // bits changed meanwhile survive.
  do {
    next = static_cast<int32_t>((static_cast<uint32_t>(old) & ~VAQ_EXT_LIST_FORMAT_MASK) | format);
  } while (!f_ExtProtoFlagsCfg.compare_exchange_weak(old, next));
}

void TVaqLinkAttr::SetProtoSoundAck(bool on) noexcept { SetBits(VAQ_EXT_SOUND_ACK, on); }
void TVaqLinkAttr::SetProtoUnicode(bool on) noexcept { SetBits(VAQ_EXT_UTF8, on); }
void TVaqLinkAttr::Set_attr_ProtoShortFrames(bool on) noexcept { SetBits(VAQ_EXT_SHORT_FRAMES, on); }
void TVaqLinkAttr::Set_attr_ProtoMessagesFromServer(bool on) noexcept {
  SetBits(VAQ_EXT_NO_MESSAGES_FROM_SERVER, !on);
}
void TVaqLinkAttr::Set_attr_ProtoSpeakerInfo(bool on) noexcept {
  // One call sets or clears both bits together.
  SetBits(VAQ_EXT_SPEAKER_INFO | VAQ_EXT_CACHE_LIST, on);
}
void TVaqLinkAttr::Set_attr_ProtoTempMuteBlock(bool on) noexcept {
  SetBits(VAQ_EXT_TEMP_MUTE_BLOCK, on);
}
void TVaqLinkAttr::Set_attr_ProtoNetChangeInfo(bool on) noexcept {
  SetBits(VAQ_EXT_NET_CHANGE_INFO, on);
}
void TVaqLinkAttr::Set_attr_ProtoMoveClient(bool on) noexcept { SetBits(VAQ_EXT_MOVE_CLIENT, on); }

UStr TVaqLinkAttr::attr_NetworkName() const {
  // A copy is returned under the lock, so a reader never sees a half-assigned name.
  std::lock_guard<std::mutex> lock(f_NameLock);
  return f_NetworkName;
}

void TVaqLinkAttr::Set_attr_NetworkName(UView aName) {
  std::lock_guard<std::mutex> lock(f_NameLock);
  f_NetworkName.assign(aName);
}
