#include "vaq/params.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <exception>

#include "base/filemover.hpp"
#include "base/files.hpp"
#include "base/ini.hpp"

namespace {

// Prefix of the hidden temporary folder that a change of the configuration uses.
constexpr char16_t kParamMoverPrefix[] = u"VAQ";

// Whether the path names nothing at all. Other failures to look at it (no permission on the
// folder, for instance) do not count as "missing": the copy step then fails with its own message.
bool IsMissingFile(UView name) {
  struct stat st {};
  if (::stat(FileNameToSys(name).c_str(), &st) == 0) return false;
  return errno == ENOENT || errno == ENOTDIR;
}

UStr MessageOf(const std::exception& e) { return Utf8ToU(e.what()); }

// The edit of one configuration change, applied to the copy.
enum class TParamEdit { Set, Delete };

int ChangeConfig(UView aFileName, UView aSectionName, TParamEdit aEdit,
                 std::span<const TConfigParameterValue> aValues, UStr& aErrorText) {
  aErrorText.clear();
  if (IsMissingFile(aFileName)) RaiseFileGeneralError(ENOENT, aFileName);

  // A relative name is taken in the current directory, so that the file has a directory for the
  // temporary folder; "." and ".." components are resolved, since the mover refuses them.
  const UStr full = ExpandFileName(aFileName);
  const UStr dir = ExtractFilePath(full);
  const UStr name = ExtractFileName(full);

  TFileMoverData* mover = nullptr;
  bool failed = true;
  try {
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
        ini.WriteEmptySections = true;
        for (const auto& v : aValues) ini.DeleteParameter(aSectionName, v.Name);
      }
      ini.Save();
    }
    FileMoverExecute(mover);
    failed = false;
  } catch (const EKwaBase& e) {
    aErrorText = e.Message();
  } catch (const std::exception& e) {
    aErrorText = MessageOf(e);
  }
  // Rolls back whatever was not committed and removes the temporary folder.
  FileMoverFree(mover);
  return failed ? 2 : 0;
}

}  // namespace

int ConfigGetParameter(UView aFileName, UView aSectionName, UView aParamName, UStr& aValue) {
  aValue.clear();
  try {
    TIniFileUTF8 ini(aFileName, true);
    aValue = ini.ReadString(aSectionName, aParamName, u"");
    return 0;
  } catch (const EKwaBase& e) {
    aValue = e.Message();
  } catch (const std::exception& e) {
    aValue = MessageOf(e);
  }
  return 2;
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
