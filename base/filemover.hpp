// Temporary directories, the transactional file mover and the rewrite protector.
//
// Files that other instances or a later start depend on (the configuration file, the
// dynamic-password cache, the backup server list) are never rewritten in place. The new content is
// written into a uniquely named hidden temporary directory, and a transaction then swaps it into
// place, keeping the old file until the swap has succeeded, or puts everything back.
//
// How a file is swapped on unix: the live file is first put aside into the group's "OM" (or "OS")
// folder as a second hard link (a copy where links are not possible) while it stays under its own
// name; the new file gets the permission bits and, where permitted, the owner of the live file and
// is then renamed over the live name. So the live name always holds either the whole old or the
// whole new file, also when the process dies between two steps. The ini file's save works the same
// way.
//
// All operations raise EKwaBase with the texts below (file errors raise EFileException).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/types.hpp"

// ---- Temporary directory and names -------------------------------------------------------------------

// TEMP, TMP, TMPDIR and TEMPDIR are tried in this order: the first one that names an existing
// directory (trailing separators removed, made absolute) is taken; when none does, the program's
// directory. Always with a trailing separator.
UStr GetTempDirectory();

// Ten characters of 0-9 and A-Z: two CRC-32 values, the low one over the current date-time (8
// bytes), the random value (4 bytes) and the directory text, the high one from 0xFFFFFFFF over the
// date-time, the counter (4 bytes) and the random text, with its top bit cleared; the number
// high:low in base 36, least significant digit first.
UStr MakeTempName(uint32_t randomValue, uint32_t counter, UView directory, UView randomText);

// Creates a new hidden subdirectory "." + extension + "$" + MakeTempName (".TMP$" + ... without an
// extension; leading characters are dropped while the name starts with "..") in the directory,
// owner-only (mode 0700). Up to 128 attempts, each incrementing the counter; a name that is taken
// makes the next attempt. Each attempt uses a fresh random value from the system and, as the random
// text, that value and the counter in decimal. Returns 0 and the name (without the path); EBUSY
// after 128 taken names; another creation failure its code.
[[nodiscard]]
int TryCreateTempSubdir(UView directory, UView extension, uint32_t& counter, TFileEventer* eventer,
                        UStr& name);
// The same, raising "Unable create temporary subdirectory at directory \"%s\"" after 128 attempts
// and the create-directory error for another failure.
void CreateTempSubdirOrRaise(UView directory, UView extension, uint32_t& counter, UStr& name,
                             TFileEventer* eventer = nullptr);

// 2 for an absolute path (unix: a leading "/"; Windows: a drive letter, ":" and "\"), 1 for a
// drive-relative Windows path, 0 otherwise.
int FilePathKind(UView path);
// The file's directory + prefix + "." + the file's name.
UStr MakeSiblingName(UView filePath, UView prefix);

// ---- File mover ------------------------------------------------------------------------------------------

enum TFileMoverStatus : int32_t { ms_Origin, ms_Copied, ms_Moved, ms_Rolled, ms_Commited };

inline constexpr uint32_t kFileMoverSign = 0x88aa5566;
inline constexpr uint32_t kFileMoverSyncSign = 0x668855aa;

struct TFileMoverSync;

struct TFileMoverFileRec {
  UStr DstFileName;  // relative to the group's DstDir
  bool MovedUp = false;
};

struct TFileMoverObjectRec {
  UStr NewName;       // the live path
  UStr ResName;       // where the old file was put aside; empty when there was none
  int32_t ResAttr = 0;  // the old file's attributes
  TFileMoverSync* Syncro = nullptr;
  TFileModeOwner ResModeOwner;  // permission bits and owner that the new file takes over
  bool Placed = false;          // the new file was renamed over the live path
};

struct TFileMoverData;

struct TFileMoverSync {
  uint32_t SSing = kFileMoverSyncSign;
  TFileMoverData* Mover = nullptr;
  // In the order of addition. Slave files (folder "S") go through every step like the master;
  // the program registers none.
  std::vector<TFileMoverFileRec> SlaveFilesList;
  std::vector<TFileMoverFileRec> MasterFile;  // at most one
  UStr Identity;  // the name of the group's temporary subdirectory
  UStr DstDir;
  std::vector<TFileMoverObjectRec> NewObjsMaster;
  std::vector<TFileMoverObjectRec> NewObjsSlaves;
};

struct TFileMoverData {
  uint32_t MSign = kFileMoverSign;
  std::vector<std::unique_ptr<TFileMoverSync>> Syncros;  // in the order of addition
  UStr TempPrefix;
  uint32_t Cnt = 0;
  UStr BaseTmpDir;
  TFileMoverStatus Status = ms_Origin;
  TFileEventer* Eventer = nullptr;
};

// A new mover in ms_Origin. The base directory is trimmed; empty raises "Temp directory must be
// specified"; a "." or ".." component anywhere raises "Relative path is not allowed: \"<path>\"".
[[nodiscard]]
TFileMoverData* FileMoverCreate(UView prefix, TFileEventer* eventer, UView baseTmpDir);
// Adds a group of files that go into one destination directory (only in ms_Origin: "Unable add
// synchro"); creates its temporary subdirectory in the base directory with the folders "M", "S",
// "OM" and "OS".
TFileMoverSync* FileMoverAddSyncro(TFileMoverData* mover, UView dstDir);
// Registers the group's master file (a name relative to the destination directory) and returns
// the path where the caller writes the complete new file.
UStr FileMoverSetMasterFile(TFileMoverSync* syncro, UView name);

void FileMoverCopyUp(TFileMoverData* mover);
void FileMoverMoveUp(TFileMoverData* mover);
void FileMoverCommit(TFileMoverData* mover);
// Puts every replaced file back. An old file that cannot be put back under its name is never
// deleted: its group directory (destination \ identity) then stays. Raises only for the state
// error "File mover data are already commited".
void FileMoverRollback(TFileMoverData* mover);
// CopyUp, MoveUp and Commit.
void FileMoverExecute(TFileMoverData* mover);
// Rolls back unless rolled back or committed, frees everything and clears the pointer. Never
// raises.
void FileMoverFree(TFileMoverData*& mover) noexcept;

// ---- Rewrite protector -------------------------------------------------------------------------------------

// The one-file form: write the new content to TmpFileName(), then Update(). Destroying the
// protector without a successful Update leaves the old file as it was.
class TFileRewriteProtector {
 public:
  // A mover with the prefix "tmp" on aTempDir (callers pass the protected file's own directory),
  // one group for the file's directory and the file as its master.
  TFileRewriteProtector(UView aProtectedFileName, UView aTempDir);
  ~TFileRewriteProtector();
  TFileRewriteProtector(const TFileRewriteProtector&) = delete;
  TFileRewriteProtector& operator=(const TFileRewriteProtector&) = delete;

  const UStr& TmpFileName() const { return f_TmpFileName; }
  // CopyUp, MoveUp, Commit.
  void Update();

 private:
  UStr f_FileName;
  UStr f_TmpFileName;
  TFileMoverData* f_Mo = nullptr;
  TFileMoverSync* f_Sy = nullptr;
};
