// Backup server file.
//
// A main server names its backup server at login; the client remembers it per main server in a
// small UTF-8 text file, so that after a restart it can fall back to the backup server even when
// the main server cannot be reached. The file starts with a comment header; an entry line is
//   main address|main port|backup address|backup port|Timing
// with the addresses in their Unicode form and Timing the local time the entry was stored,
// "YYYYMMDDhhmmss". Empty lines and lines beginning with "#" or ";" are comments.
//
// The file is replaced through the rewrite protector, never rewritten in place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/types.hpp"
#include "vaq/clienttext.hpp"

struct TBackupServerArrayRecord {
  UStr bsr_Server;        // main server address (Unicode form, ASCII lower case when read)
  UStr bsr_BackupServer;  // backup server address (the same form)
  std::string bsr_Timing; // 14 characters YYYYMMDDhhmmss (local time)
  int32_t bsr_Port = 0;
  int32_t bsr_BackupPort = 0;
};
using TBackupServerArray = std::vector<TBackupServerArrayRecord>;

inline constexpr UView kBackupServersDefaultFileName = u"backupserver1.dat";

// Reads the file into the array (cleared first) in file order and returns the rewrite flag. A
// UTF-8 byte-order mark at the start of the first line is skipped. An entry needs fields 1 to 4
// non-empty after trimming and both ports in 1..65535; an invalid line is dropped and sets the
// flag. An address of ASCII bytes is a host name in ASCII form: its "xn--" labels are decoded
// (bytes widened where that fails), and a change of the text sets the flag; other addresses are
// decoded from UTF-8; both are then lower-cased (ASCII letters), which alone does not set the
// flag. A Timing that is missing, not 14 digits or not a valid date-time becomes the current time
// and sets the flag. An absent file gives no entries and false; an error while reading a line is
// raised again as "line %d: %s" (lines counted from 1).
[[nodiscard]] bool ReadBackupServersFile(UView path, TBackupServerArray& entries);

// Creates or truncates the file and writes the header and one line per entry; on a failure the
// file is deleted and the error raised again. The program writes only to the temporary file of a
// rewrite protector.
void WriteBackupServersFile(UView path, const TBackupServerArray& entries);

// The file name (the default when empty) made absolute against the work directory.
UStr GetBackupServersFilePath(UView fileName, UView writeDir, UView exeDir);

// Stores the backup server of a main server: the entry of the main address and port is updated,
// otherwise one is appended; it gets the backup address and port and the current time. The whole
// list then replaces the file through a rewrite protector. Both addresses are first brought into
// the form that reading gives (Unicode, ASCII lower case), so that an entry is found again however
// the caller spells the address and a stored file reads back unchanged.
void SaveBackupServer(UView filePath, UView mainAddress, int32_t mainPort, UView backupAddress,
                      int32_t backupPort);

// Looks the backup server of a main server up: the first entry of the address (ASCII letters
// without case, the address taken in the form that reading gives) and port; when there is none,
// the entry of that address with the greatest Timing (any port; on equal Timing the earlier one).
// False when nothing matches. When the reading flagged the file, the repaired list replaces it
// through a rewrite protector.
[[nodiscard]]
bool FindBackupServer(UView filePath, UView mainAddress, int32_t mainPort, UStr& backupAddress,
                      int32_t& backupPort);

// The same for the system settings record (sys_BackupServersFileName, WriteDir, ExeDir).
template <class TSystemSettings>
  requires requires(const TSystemSettings& s) {
    UView(s.sys_BackupServersFileName);
    UView(s.WriteDir);
    UView(s.ExeDir);
  }
UStr GetBackupServersFilePath(const TSystemSettings& settings) {
  return GetBackupServersFilePath(settings.sys_BackupServersFileName, settings.WriteDir,
                                  settings.ExeDir);
}
// An empty file name raises "no file name".
template <class TSystemSettings>
  requires requires(const TSystemSettings& s) {
    UView(s.sys_BackupServersFileName);
    UView(s.WriteDir);
    UView(s.ExeDir);
  }
void SaveBackupServer(const TSystemSettings& settings, UView mainAddress, int32_t mainPort,
                      UView backupAddress, int32_t backupPort) {
  SaveBackupServer(ExpandWorkFileName(settings.sys_BackupServersFileName, settings), mainAddress,
                   mainPort, backupAddress, backupPort);
}
// An empty file name answers false.
template <class TSystemSettings>
  requires requires(const TSystemSettings& s) {
    UView(s.sys_BackupServersFileName);
    UView(s.WriteDir);
    UView(s.ExeDir);
  }
[[nodiscard]]
bool FindBackupServer(const TSystemSettings& settings, UView mainAddress, int32_t mainPort,
                      UStr& backupAddress, int32_t& backupPort) {
  if (UView(settings.sys_BackupServersFileName).empty()) return false;
  return FindBackupServer(ExpandWorkFileName(settings.sys_BackupServersFileName, settings),
                          mainAddress, mainPort, backupAddress, backupPort);
}
