// Dynamic-password cache file.
//
// The dynamic passwords that the System Manager issues are kept in a small text file, so that a
// restarted client can log in with the last password it received for an e-mail address and a
// server. One entry a line, fields UTF-8 and separated by "|":
//   EMail|Server|DynPass|Timing
// Timing is the local time the password was stored, "YYYYMMDDhhmmss". Empty lines and lines
// beginning with "#" or ";" are comments.
//
// The file holds the passwords themselves, so it is only ever created owner-only (read and write
// for the owner), exclusively and without following a link, and it is replaced through the
// rewrite protector: the live name holds either the whole old or the whole new list.
#pragma once

#include <string>
#include <vector>

#include "base/types.hpp"
#include "vaq/clienttext.hpp"

struct TDynPassArrayRecord {
  UStr EMail;
  UStr Server;
  UStr DynPass;
  std::string Timing;  // 14 characters YYYYMMDDhhmmss (local time)
};
using TDynPassArray = std::vector<TDynPassArrayRecord>;

inline constexpr UView kDynPassDefaultFileName = u"dynpass1.dat";

// Reads the file into the array (cleared first) in file order. Returns true when a Timing was
// repaired: a Timing that is missing or not 14 characters long is replaced by the current time.
// Each field is trimmed of bytes up to the blank; a line with an empty EMail, without a Server
// field or with an empty DynPass is skipped. Only the first four fields of a line are looked at
// (further "|" and what follows them are ignored). An absent file gives an empty array and false;
// a file that cannot be opened or read raises the file error.
[[nodiscard]] bool ReadDynPassFile(UView path, TDynPassArray& entries);

// Writes one line per entry: EMail "|" Server "|" DynPass "|" Timing and the line end. An entry
// already at the path is removed first and the file is created anew, owner-only, exclusively and
// without following a link, so the content is never readable by others. On a failure the file is
// deleted and the error raised again. Callers that replace the live cache write to the temporary
// file of a rewrite protector (SaveDynamicPassword and FindDynamicPassword do).
void WriteDynPassFile(UView path, const TDynPassArray& entries);

// The cache path: the name made absolute against the work directory (an empty name raises
// "no file name").
UStr GetDynamicPasswordFilePath(UView fileName, UView writeDir, UView exeDir);

// Stores a new password: the first entry whose EMail and Server equal the given ones (ASCII letters
// compared without case) gets the password and the current time; when there is none, an entry is
// appended. The whole list then replaces the file through a rewrite protector.
void SaveDynamicPassword(UView filePath, UView email, UView server, UView password);

// Looks the account up: password is the DynPass of the first entry matching e-mail and server,
// newestPassword the DynPass of the entry with the greatest Timing among all entries of the e-mail
// (text order; on equal Timing the earlier entry); both empty when nothing matches (ASCII letters
// compared without case). When a Timing was repaired on reading, the repaired list replaces the
// file through a rewrite protector.
void FindDynamicPassword(UView filePath, UView email, UView server, UStr& password,
                         UStr& newestPassword);

// "[" + e-mail + "/" + server + "]".
UStr TextEMailServerPair(UView email, UView server);

// The same for the system settings record (sys_DynamicPasswordFileName, WriteDir, ExeDir).
template <class TSystemSettings>
  requires requires(const TSystemSettings& s) {
    UView(s.sys_DynamicPasswordFileName);
    UView(s.WriteDir);
    UView(s.ExeDir);
  }
UStr GetDynamicPasswordFilePath(const TSystemSettings& settings) {
  return GetDynamicPasswordFilePath(settings.sys_DynamicPasswordFileName, settings.WriteDir,
                                    settings.ExeDir);
}
template <class TSystemSettings>
  requires requires(const TSystemSettings& s) {
    UView(s.sys_DynamicPasswordFileName);
    UView(s.WriteDir);
    UView(s.ExeDir);
  }
void SaveDynamicPassword(const TSystemSettings& settings, UView email, UView server,
                         UView password) {
  SaveDynamicPassword(GetDynamicPasswordFilePath(settings), email, server, password);
}
template <class TSystemSettings>
  requires requires(const TSystemSettings& s) {
    UView(s.sys_DynamicPasswordFileName);
    UView(s.WriteDir);
    UView(s.ExeDir);
  }
void FindDynamicPassword(const TSystemSettings& settings, UView email, UView server,
                         UStr& password, UStr& newestPassword) {
  FindDynamicPassword(GetDynamicPasswordFilePath(settings), email, server, password,
                      newestPassword);
}
