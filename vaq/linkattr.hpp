// Link attributes: what a connection to a Vaq server needs to know about the client side — the
// server description of the network, the login data, the charset list, the client version and
// the protocol extensions that the configuration asks for.
//
// The manager creates one, fills it from section `Server` of the configuration and hands it to
// the protocol thread and the main-server checker, which read it from their own threads. So every
// value here is atomic or guarded by a lock. The referenced objects are borrowed: the owner keeps
// them alive as long as the attributes are used.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "base/charset.hpp"
#include "base/types.hpp"
#include "vaq/enums.hpp"

class TVaqServer;
class TVaqLoginInfo;

class TVaqLinkAttr {
 public:
  // An empty object: no references, extension word 0, client version 0, no network name.
  TVaqLinkAttr() = default;
  ~TVaqLinkAttr() = default;
  TVaqLinkAttr(const TVaqLinkAttr&) = delete;
  TVaqLinkAttr& operator=(const TVaqLinkAttr&) = delete;

  // Borrowed references.
  TVaqServer* Server() const noexcept { return e_Server.load(); }
  void SetServer(TVaqServer* aServer) noexcept { e_Server.store(aServer); }
  TVaqLoginInfo* LoginInfo() const noexcept { return e_LoginInfo.load(); }
  void SetLoginInfo(TVaqLoginInfo* aLoginInfo) noexcept { e_LoginInfo.store(aLoginInfo); }
  const TCharsetsCodeList* CharsetsCodeList() const noexcept { return e_CharsetsCodeList.load(); }
  void SetCharsetsCodeList(const TCharsetsCodeList* aList) noexcept {
    e_CharsetsCodeList.store(aList);
  }

  // The configured extension word (bits as VAQ_EXT_*).
  int32_t ExtProtoFlagsCfg() const noexcept { return f_ExtProtoFlagsCfg.load(); }

  // Write-only switches: each sets or clears its bits of the word and leaves the others.
  void SetProtoListFormat(TVaqProtoListFormat aFormat) noexcept;  // bits 0-1 = the value
  void SetProtoSoundAck(bool on) noexcept;                        // 0x4
  void SetProtoUnicode(bool on) noexcept;                         // 0x8 (UTF8)
  void Set_attr_ProtoShortFrames(bool on) noexcept;               // 0x10
  // Inverted: true clears 0x40 (NoMessagesFromServer), false sets it.
  void Set_attr_ProtoMessagesFromServer(bool on) noexcept;
  // 0x80 (SpeakerInfo) and 0x800 (CacheList) together.
  void Set_attr_ProtoSpeakerInfo(bool on) noexcept;
  void Set_attr_ProtoTempMuteBlock(bool on) noexcept;  // 0x100
  void Set_attr_ProtoNetChangeInfo(bool on) noexcept;  // 0x200
  void Set_attr_ProtoMoveClient(bool on) noexcept;     // 0x400

  // The client's protocol version; the protocol thread sets it before each handshake and the
  // main-server checker reads it.
  std::atomic<int32_t> ClientVersion{0};

  // The configured network name (what the protocol thread reports while not logged in).
  UStr attr_NetworkName() const;
  void Set_attr_NetworkName(UView aName);

 private:
  void SetBits(uint32_t bits, bool on) noexcept;

  std::atomic<TVaqServer*> e_Server{nullptr};
  std::atomic<TVaqLoginInfo*> e_LoginInfo{nullptr};
  std::atomic<const TCharsetsCodeList*> e_CharsetsCodeList{nullptr};
  std::atomic<int32_t> f_ExtProtoFlagsCfg{0};
  mutable std::mutex f_NameLock;
  UStr f_NetworkName;
};
