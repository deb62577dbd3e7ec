/*
 * Maps a word typed on the console to a command code, and derives a fixed-length source id from a
 * text. Both lookups scan one constant table from the start and return the first entry whose word
 * matches exactly; the 8-bit overload compares bytes, and the UView overload compares UTF-16 units
 * against the widened table bytes. The platform-specific words come first in the table and exist
 * only in their own build. The source id chains MD5, Base64, truncation to 22 characters and a
 * CRC-16 over those characters, whose value picks two more characters, giving 24 in all.
 */
#include "vaq/command_line.hpp"

#include "base/base64md5.hpp"
#include "base/crc.hpp"

namespace {

// Every word a user may type as a command, with its aliases; all in lower case. Lookup takes the
// first match, so the order only matters for a word standing twice ("setparameter", same code).
constexpr TVaqCommandLineCommandDetectRec kWords[] = {
#ifdef _WIN32
    {"charsets", rrc_CHARSETS},
    {"charset", rrc_CHARSETS},
    {"ansi", rrc_ANSI},
    {"vaq", rrc_ANSI},
    {"ansicharset", rrc_ANSI},
    {"vaqcharset", rrc_ANSI},
    {"default", rrc_ANSI},
    {"defaultcharset", rrc_ANSI},
    {"oem", rrc_OEM},
    {"oemcharset", rrc_OEM},
    {"console", rrc_OEM},
    {"consolecharset", rrc_OEM},
#else
    {"daemon", rrc_UNIX_DAEMON},
    {"deamon", rrc_UNIX_DAEMON},
    {"demon", rrc_UNIX_DAEMON},
    {"pidfilename", rrc_UNIX_PIDFILENAME},
    {"stop", rrc_UNIX_STOP},
    {"deletepidfile", rrc_UNIX_DELETEPIDFILE},
    {"reopenlog", rrc_UNIX_REOPENLOG},
    {"reopenlogfile", rrc_UNIX_REOPENLOG},
    {"pid", rrc_UNIX_PID},
#endif
    {"disconnect", rrc_DAEMON_DISCONNECT_ALL},
    {"workstart", rrc_DAEMON_WORK_START},
    {"startwork", rrc_DAEMON_WORK_START},
    {"workstop", rrc_DAEMON_WORK_STOP},
    {"stopwork", rrc_DAEMON_WORK_STOP},
    {"workstatus", rrc_DAEMON_WORK_STATUS},
    {"statuswork", rrc_DAEMON_WORK_STATUS},
    {"pttenable", rrc_DAEMON_PTT_ON},
    {"enableptt", rrc_DAEMON_PTT_ON},
    {"ptton", rrc_DAEMON_PTT_ON},
    {"onptt", rrc_DAEMON_PTT_ON},
    {"pttdisable", rrc_DAEMON_PTT_OFF},
    {"disableptt", rrc_DAEMON_PTT_OFF},
    {"pttoff", rrc_DAEMON_PTT_OFF},
    {"offptt", rrc_DAEMON_PTT_OFF},
    {"pttstatus", rrc_DAEMON_PTT_STATUS},
    {"statusptt", rrc_DAEMON_PTT_STATUS},
    {"cosenable", rrc_DAEMON_COS_ON},
    {"enablecos", rrc_DAEMON_COS_ON},
    {"coson", rrc_DAEMON_COS_ON},
    {"oncos", rrc_DAEMON_COS_ON},
    {"cosdisable", rrc_DAEMON_COS_OFF},
    {"disablecos", rrc_DAEMON_COS_OFF},
    {"cosoff", rrc_DAEMON_COS_OFF},
    {"offcos", rrc_DAEMON_COS_OFF},
    {"cosstatus", rrc_DAEMON_COS_STATUS},
    {"statuscos", rrc_DAEMON_COS_STATUS},
    {"radioenable", rrc_DAEMON_RADIO_ON},
    {"enableradio", rrc_DAEMON_RADIO_ON},
    {"radioon", rrc_DAEMON_RADIO_ON},
    {"onradio", rrc_DAEMON_RADIO_ON},
    {"radiodisable", rrc_DAEMON_RADIO_OFF},
    {"disableradio", rrc_DAEMON_RADIO_OFF},
    {"radiooff", rrc_DAEMON_RADIO_OFF},
    {"offradio", rrc_DAEMON_RADIO_OFF},
    {"radiostatus", rrc_DAEMON_RADIO_STATUS},
    {"statusradio", rrc_DAEMON_RADIO_STATUS},
    {"buffers", rrc_DAEMON_BUFFERS},
    {"dynpass", rrc_DYNPASS},
    {"audio", rrc_AUDIO},
    {"inaudio", rrc_INPUT_AUDIO},
    {"inputaudio", rrc_INPUT_AUDIO},
    {"outaudio", rrc_OUTPUT_AUDIO},
    {"outputaudio", rrc_OUTPUT_AUDIO},
    {"audioconfig", rrc_AUDIOCFG},
    {"radio", rrc_RADIO},
    {"down", rrc_DOWN},
    {"register", rrc_REGISTER},
    {"setauthpass", rrc_SETAUTHPASS},
    {"setmanager", rrc_SETMANAGER},
    {"audiolevel", rrc_AUDIOLVL},
    {"audiolevelgain", rrc_AUDIOLVLGAIN},
    {"audiospeedcfg", rrc_AUDIOSPEEDCFG},
    {"audiospeedconfig", rrc_AUDIOSPEEDCFG},
    {"checkratecfg", rrc_CHECKRATECFG},
    {"checkrateconfig", rrc_CHECKRATECFG},
    {"checkrate", rrc_CHECKRATE},
    {"checkinput", rrc_CHECKINPUT},
    {"checkradio", rrc_CHECKINPUT},
    {"private", rrc_PRIVATE},
    {"public", rrc_PUBLIC},
    {"listnet", rrc_DAEMON_LISTALL},
    {"netlist", rrc_DAEMON_LISTALL},
    {"list", rrc_DAEMON_LISTALL},
    {"listall", rrc_DAEMON_LISTALL},
    {"alllist", rrc_DAEMON_LISTALL},
    {"caron", rrc_CARRIER_ON},
    {"carron", rrc_CARRIER_ON},
    {"carrieron", rrc_CARRIER_ON},
    {"oncar", rrc_CARRIER_ON},
    {"oncarr", rrc_CARRIER_ON},
    {"oncarrier", rrc_CARRIER_ON},
    {"caroff", rrc_CARRIER_OFF},
    {"carrieroff", rrc_CARRIER_OFF},
    {"offcar", rrc_CARRIER_OFF},
    {"offcarrier", rrc_CARRIER_OFF},
    {"portamplitude", rrc_PORT_AMPLITUDE},
    {"portamp", rrc_PORT_AMPLITUDE},
    {"amplitudeport", rrc_PORT_AMPLITUDE},
    {"ampport", rrc_PORT_AMPLITUDE},
    {"room", rrc_DAEMON_NETWORK},
    {"net", rrc_DAEMON_NETWORK},
    {"network", rrc_DAEMON_NETWORK},
    {"rooms", rrc_DAEMON_NETWORKS},
    {"nets", rrc_DAEMON_NETWORKS},
    {"networks", rrc_DAEMON_NETWORKS},
    {"backupfilename", rrc_BACKUPFILENAME},
    {"backupserverfilename", rrc_BACKUPFILENAME},
    {"dynpassfilename", rrc_DYNPASSFILENAME},
    {"dynpasswordfilename", rrc_DYNPASSFILENAME},
    {"dynamicpassfilename", rrc_DYNPASSFILENAME},
    {"dynamicpasswordfilename", rrc_DYNPASSFILENAME},
    {"serverlevel", rrc_SERVERLEVEL},
    {"serverid", rrc_SERVERID},
    {"clientid", rrc_SERVERID},
    {"logfilename", rrc_LOGFILENAME},
    {"cmdport", rrc_PORT_COMMAND},
    {"commandport", rrc_PORT_COMMAND},
    {"portcommand", rrc_PORT_COMMAND},
    {"portcmd", rrc_PORT_COMMAND},
    {"setparameter", rrc_PARAM_SET},
    {"parameterset", rrc_PARAM_SET},
    {"setparameter", rrc_PARAM_SET},
    {"paramset", rrc_PARAM_SET},
    {"getparameter", rrc_PARAM_GET},
    {"getparam", rrc_PARAM_GET},
    {"parameterget", rrc_PARAM_GET},
    {"paramget", rrc_PARAM_GET},
    {"delparameter", rrc_PARAM_DEL},
    {"delparam", rrc_PARAM_DEL},
    {"deleteparameter", rrc_PARAM_DEL},
    {"deleteparam", rrc_PARAM_DEL},
    {"parameterdel", rrc_PARAM_DEL},
    {"paramdel", rrc_PARAM_DEL},
    {"parameterdelete", rrc_PARAM_DEL},
    {"paramdelete", rrc_PARAM_DEL},
    {"parameterclear", rrc_PARAM_CLEAR},
    {"parameterclr", rrc_PARAM_CLEAR},
    {"paramclear", rrc_PARAM_CLEAR},
    {"paramclr", rrc_PARAM_CLEAR},
    {"clearparameter", rrc_PARAM_CLEAR},
    {"clrparameter", rrc_PARAM_CLEAR},
    {"clearparam", rrc_PARAM_CLEAR},
    {"clrparam", rrc_PARAM_CLEAR},
    {"uptime", rrc_DAEMON_UPTIME},
    {"dstop", rrc_DAEMON_STOP},
    {"dreopenlog", rrc_DAEMON_REOPENLOG},
    {"dreopenlogfile", rrc_DAEMON_REOPENLOG},
    {"mute", rrc_DAEMON_MUTE},
    {"mutetemp", rrc_DAEMON_MUTE_TEMP},
    {"tempmute", rrc_DAEMON_MUTE_TEMP},
    {"unmute", rrc_DAEMON_UNMUTE},
    {"block", rrc_DAEMON_BLOCK},
    {"blocktemp", rrc_DAEMON_BLOCK_TEMP},
    {"tempblock", rrc_DAEMON_BLOCK_TEMP},
    {"unblock", rrc_DAEMON_UNBLOCK},
    {"adminadd", rrc_DAEMON_ADMIN_ADD},
    {"addadmin", rrc_DAEMON_ADMIN_ADD},
    {"admindel", rrc_DAEMON_ADMIN_DEL},
    {"admindelete", rrc_DAEMON_ADMIN_DEL},
    {"deladmin", rrc_DAEMON_ADMIN_DEL},
    {"deleteadmin", rrc_DAEMON_ADMIN_DEL},
    {"rightadd", rrc_DAEMON_RIGHT_ADD},
    {"addright", rrc_DAEMON_RIGHT_ADD},
    {"rightdel", rrc_DAEMON_RIGHT_DEL},
    {"rightdelete", rrc_DAEMON_RIGHT_DEL},
    {"delright", rrc_DAEMON_RIGHT_DEL},
    {"deleteright", rrc_DAEMON_RIGHT_DEL},
    {"rightmark", rrc_DAEMON_RIGHT_MARK},
    {"markright", rrc_DAEMON_RIGHT_MARK},
    {"rightunmark", rrc_DAEMON_RIGHT_UNMARK},
    {"unmarkright", rrc_DAEMON_RIGHT_UNMARK},
    {"connenable", rrc_DAEMON_MODE_CONN_ENABLE},
    {"connectenable", rrc_DAEMON_MODE_CONN_ENABLE},
    {"enableconn", rrc_DAEMON_MODE_CONN_ENABLE},
    {"enableconnect", rrc_DAEMON_MODE_CONN_ENABLE},
    {"conndisable", rrc_DAEMON_MODE_CONN_DISABLE},
    {"connectdisable", rrc_DAEMON_MODE_CONN_DISABLE},
    {"disableconn", rrc_DAEMON_MODE_CONN_DISABLE},
    {"disableconnect", rrc_DAEMON_MODE_CONN_DISABLE},
    {"connstatus", rrc_DAEMON_MODE_CONN_STATUS},
    {"connectstatus", rrc_DAEMON_MODE_CONN_STATUS},
    {"statusconn", rrc_DAEMON_MODE_CONN_STATUS},
    {"statusconnect", rrc_DAEMON_MODE_CONN_STATUS},
    {"talkenable", rrc_DAEMON_MODE_TALK_ENABLE},
    {"enabletalk", rrc_DAEMON_MODE_TALK_ENABLE},
    {"talkdisable", rrc_DAEMON_MODE_TALK_DISABLE},
    {"disabletalk", rrc_DAEMON_MODE_TALK_DISABLE},
    {"talkstatus", rrc_DAEMON_MODE_TALK_STATUS},
    {"statustalk", rrc_DAEMON_MODE_TALK_STATUS},
    {"clientmove", rrc_DAEMON_MOVE_CLIENT},
    {"moveclient", rrc_DAEMON_MOVE_CLIENT},
    {"move", rrc_DAEMON_MOVE_CLIENT},
    {"movetemp", rrc_DAEMON_MOVE_CLIENT_TEMP},
    {"tempmove", rrc_DAEMON_MOVE_CLIENT_TEMP},
    {"moveclienttemp", rrc_DAEMON_MOVE_CLIENT_TEMP},
    {"clientmovetemp", rrc_DAEMON_MOVE_CLIENT_TEMP},
    {"tempmoveclient", rrc_DAEMON_MOVE_CLIENT_TEMP},
    {"tempclientmove", rrc_DAEMON_MOVE_CLIENT_TEMP},
    {"logtext", rrc_DAEMON_LOGTEXT},
    {"dpid", rrc_DAEMON_PID},
    {"noticeset", rrc_DAEMON_NOTICE_SET},
    {"setnotice", rrc_DAEMON_NOTICE_SET},
    {"noticeclear", rrc_DAEMON_NOTICE_CLEAR},
    {"clearnotice", rrc_DAEMON_NOTICE_CLEAR},
    {"noticeclr", rrc_DAEMON_NOTICE_CLEAR},
    {"clrnotice", rrc_DAEMON_NOTICE_CLEAR},
    {"run", rrc_RUN},
    {"nostdout", rrc_RUN},
    {"debug", rrc_DEBUG},
    {"help", rrc_HELP},
};

// Length of the digest part of a source id. The same count sets the truncation and the span the
// CRC covers, so the check characters always protect exactly the characters that are kept.
constexpr size_t kSourceIdDigestChars = 22;

}  // namespace

// Returns a view of the static table, so no entries are copied and the view stays valid for the
// whole run. Entries appear in declaration order, which is the order both lookups use.
std::span<const TVaqCommandLineCommandDetectRec> VaqCommandWordTable() {
  return kWords;
}

// A linear scan that returns on the first exact, case-sensitive match. No entry is empty, so an
// empty word gives rrc_UNKNOWN. Callers must lower-case and trim the word themselves, since "Help"
// or "help " finds nothing.
TVaqCommandLineCommand VaqFindCommandWord(std::string_view word) {
  for (const TVaqCommandLineCommandDetectRec& rec : kWords) {
    // A word listed twice, such as "setparameter", stops at its first entry; both entries carry
    // the same code, so the result is the same either way.
    if (rec.T == word) return rec.C;
  }
  return rrc_UNKNOWN;
}

// Gives the same results as the 8-bit overload for words made only of ASCII characters.
TVaqCommandLineCommand VaqFindCommandWord(UView word) {
  // The table holds ASCII words only: compare unit by unit, so no conversion can make two
  // different texts equal.
  for (const TVaqCommandLineCommandDetectRec& rec : kWords) {
    // Comparing lengths first skips most entries cheaply and makes the loop below compare
    // equal-length texts only.
    if (rec.T.size() != word.size()) continue;
    bool same = true;
    // The "&& same" condition ends the loop at the first differing unit.
    for (size_t i = 0; i < word.size() && same; ++i) {
      // Casting through unsigned char widens each table byte to a value from 0 to 255 without sign
      // extension. A unit of 0x100 or above can therefore never match, and a non-ASCII word always
      // falls through to rrc_UNKNOWN.
      same = static_cast<char16_t>(static_cast<unsigned char>(rec.T[i])) == word[i];
    }
    if (same) return rec.C;
  }
  return rrc_UNKNOWN;
}

// The id depends only on the bytes of text: the same text always gives the same id, and no
// trimming or case folding is applied.
std::string VaqMakeSourceId(std::string_view text) {
  TMd5Context md5;
  Md5Init(md5);
  Md5Update(md5, text);
  const TMd5Digest digest = Md5Final(md5);
  // When the digest string holds the 16 raw bytes, Base64 yields 22 data characters followed by
  // two padding characters.
  std::string id = Base64Encode(DigestToString(digest));
  // This guards the resize below, so resize can only shorten the string and never pads it with
  // zero bytes.
  if (id.size() < kSourceIdDigestChars) throw EKwaBase("Invalid source id length");
  // Truncation drops the padding and anything after it, leaving only characters taken from the
  // Base64 alphabet.
  id.resize(kSourceIdDigestChars);
  // The CRC runs over the 22 kept characters, not over the raw digest. Any code that checks an id
  // must start from kVaqSourceIdCrcStart and use these same 22 characters.
  const uint16_t crc = Crc16Update(kVaqSourceIdCrcStart, id.data(),
                                   static_cast<ptrdiff_t>(kSourceIdDigestChars));
  // Each check character uses only 6 bits of one CRC byte. For example, crc 0x1234 gives 0x12 & 63
  // = 18 here and 0x34 & 63 = 52 on the next line, so table entries 18 and 52 are appended. The
  // top two bits of each CRC byte do not affect the id.
  id += kBase64Table[(crc >> 8) & 63];
  id += kBase64Table[crc & 63];
  return id;
}
