#include "vaq/params.hpp"

#include <cerrno>

#include "base/filemover.hpp"
#include "base/files.hpp"
#include "base/ini.hpp"
#include "vaq/halt.hpp"

namespace {

// Prefix of the hidden temporary folder that a change of the configuration uses.
constexpr char16_t kParamMoverPrefix[] = u"VAQ";

// The edit of one configuration change, applied to the copy.
enum class TParamEdit { Set, Delete };

int ChangeConfig(UView aFileName, UView aSectionName, TParamEdit aEdit,
                 std::span<const TConfigParameterValue> aValues, UStr& aErrorText) {
  aErrorText.clear();
  // The whole read-modify-write holds the file's lock, up to the moment the new file has taken
  // its place: a change that runs at the same time (another command, another process) reads the
  // file only after this one is in, so no update is lost. Reading commands take no lock: the
  // file is replaced in one step, so a reader always sees a whole file.
  TFileLock lock;
  const int lockCode = lock.Lock(aFileName);
  // A name that names nothing at all (a path through a file included). Other failures (no read
  // permission, for instance) do not count as "missing": they end with 2 below.
  if (lockCode == ENOENT || lockCode == ENOTDIR) RaiseFileGeneralError(ENOENT, aFileName);

  // A relative name is taken in the current directory, so that the file has a directory for the
  // temporary folder; "." and ".." components are resolved, since the mover refuses them.
  const UStr full = ExpandFileName(aFileName);
  const UStr dir = ExtractFilePath(full);
  const UStr name = ExtractFileName(full);

  TFileMoverData* mover = nullptr;
  bool failed = true;
  try {
    RaiseFileGeneralError(lockCode, aFileName);
    // A file that its user may not write is not replaced behind its back, even where the folder
    // would allow the new file to be renamed over it.
    RaiseFileGeneralError(FileWritableCode(aFileName), aFileName);
    mover = FileMoverCreate(kParamMoverPrefix, nullptr, dir);
    TFileMoverSync* syncro = FileMoverAddSyncro(mover, dir);
    const UStr copy = FileMoverSetMasterFile(syncro, name);
    CopyFileBuffered(full, copy);
    {
      TIniFileUTF8 ini(copy, true);
      if (aEdit == TParamEdit::Set) {
        // A rejected value raises before anything is written; the mover then removes the copy.
        for (const auto& v : aValues) ini.WriteString(aSectionName, v.Name, v.Value);
      } else {
        // Removes the parameter's lines only: a section left empty keeps its header.
        for (const auto& v : aValues) ini.DeleteParameter(aSectionName, v.Name);
      }
      ini.Save();
    }
    FileMoverExecute(mover);
    failed = false;
  } catch (...) {
    // Whatever failed, the command fails with a configuration error and the failure's text.
    aErrorText = VaqExceptionExit().exo_Text;
  }
  // Rolls back whatever was not committed and removes the temporary folder; the lock is released
  // after that.
  FileMoverFree(mover);
  return failed ? vec_Config : vec_Done;
}

}  // namespace

int ConfigGetParameter(UView aFileName, UView aSectionName, UView aParamName, UStr& aValue) {
  aValue.clear();
  try {
    TIniFileUTF8 ini(aFileName, true);
    aValue = ini.ReadString(aSectionName, aParamName, u"");
    return vec_Done;
  } catch (...) {
    aValue = VaqExceptionExit().exo_Text;
  }
  return vec_Config;
}

int ConfigSetParameter(UView aFileName, UView aSectionName, UView aParamName, UStr& aErrorText,
                       UView aValue) {
  const TConfigParameterValue one{UStr(aParamName), UStr(aValue)};
  return ConfigSetParameters(aFileName, aSectionName, std::span<const TConfigParameterValue>(&one, 1),
                             aErrorText);
}

int ConfigSetParameters(UView aFileName, UView aSectionName,
                        std::span<const TConfigParameterValue> aValues, UStr& aErrorText) {
  return ChangeConfig(aFileName, aSectionName, TParamEdit::Set, aValues, aErrorText);
}

int ConfigDeleteParameter(UView aFileName, UView aSectionName, UView aParamName, UStr& aErrorText) {
  const TConfigParameterValue one{UStr(aParamName), UStr()};
  return ChangeConfig(aFileName, aSectionName, TParamEdit::Delete,
                      std::span<const TConfigParameterValue>(&one, 1), aErrorText);
}
