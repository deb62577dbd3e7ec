// The protocol-extension flag word: its bits and their names, its text for the info lines and its
// normalisation before the handshake announces it.
#pragma once

#include <array>
#include <cstdint>

#include "base/types.hpp"

inline constexpr uint32_t VAQ_EXT_LIST_FORMAT_MASK = 0x3;  // bits 0-1: a TVaqProtoListFormat
inline constexpr uint32_t VAQ_EXT_SOUND_ACK = 0x4;
inline constexpr uint32_t VAQ_EXT_UTF8 = 0x8;
inline constexpr uint32_t VAQ_EXT_SHORT_FRAMES = 0x10;
inline constexpr uint32_t VAQ_EXT_NO_MESSAGES_FROM_SERVER = 0x40;
inline constexpr uint32_t VAQ_EXT_SPEAKER_INFO = 0x80;
inline constexpr uint32_t VAQ_EXT_TEMP_MUTE_BLOCK = 0x100;
inline constexpr uint32_t VAQ_EXT_NET_CHANGE_INFO = 0x200;
inline constexpr uint32_t VAQ_EXT_MOVE_CLIENT = 0x400;
inline constexpr uint32_t VAQ_EXT_CACHE_LIST = 0x800;
inline constexpr uint32_t VAQ_EXT_EXTENDER1 = 0x1000;

struct TVaqExtProtoName {
  uint32_t epn_Bit;
  UView epn_Name;
};

// The single-bit features in the order of the extension text (the list format, named by
// VaqProtoListFormatNames, comes before them).
inline constexpr std::array<TVaqExtProtoName, 10> VaqExtProtoNames = {{
    {VAQ_EXT_UTF8, u"UTF8"},
    {VAQ_EXT_SOUND_ACK, u"SoundAck"},
    {VAQ_EXT_SHORT_FRAMES, u"ShortFrames"},
    {VAQ_EXT_NO_MESSAGES_FROM_SERVER, u"NoMessagesFromServer"},
    {VAQ_EXT_SPEAKER_INFO, u"SpeakerInfo"},
    {VAQ_EXT_TEMP_MUTE_BLOCK, u"TempMuteBlock"},
    {VAQ_EXT_NET_CHANGE_INFO, u"NetChangeInfo"},
    {VAQ_EXT_MOVE_CLIENT, u"MoveClient"},
    {VAQ_EXT_CACHE_LIST, u"CacheList"},
    {VAQ_EXT_EXTENDER1, u"Extender1"},
}};

// The names of the set features joined by ", ": the list-format name (when bits 0-1 are not 0),
// then UTF8, SoundAck, ShortFrames, NoMessagesFromServer, SpeakerInfo, TempMuteBlock,
// NetChangeInfo, MoveClient, CacheList, Extender1. Empty when none is set.
UStr ExtProtoFlagsToText(uint32_t flags);
// The word that the handshake announces for a configured word:
//  - list format VAQ: only the list-format bits and NoMessagesFromServer (0x43) are kept;
//  - NOLIST or COUNT without UTF8: SpeakerInfo, NetChangeInfo and CacheList (0xA80) cleared;
//  - DIFF without UTF8: 0xA83 cleared and the list format set to NOLIST.
uint32_t NormalizeExtProtoFlags(uint32_t flags);
