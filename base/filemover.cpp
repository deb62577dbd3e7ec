#include "base/filemover.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include "base/crc.hpp"
#include "base/datetime.hpp"
#include "base/text.hpp"

namespace {

std::string Sys(UView name) { return FileNameToSys(name); }

bool IsExistingDir(UView path) {
  TFileStatus st;
  return FileStatusOfName(Sys(path), true, st) == 0 && st.Kind == fk_Directory;
}

bool PathExists(UView path) {
  TFileStatus st;
  return FileStatusOfName(Sys(path), false, st) == 0;
}

// Clean-up of temporary entries whose failure leaves a hidden entry behind and nothing worse: it
// runs on the way out of a failure that is reported already, or after the new files are in place.
void CleanUpFile(UView name, TFileEventer* ev) { (void)DeleteFileNotify(name, ev); }
void CleanUpDir(UView dir, TFileEventer* ev) { (void)DeleteDirTree(dir, ev); }

// Whether two paths name the same directory.
bool SameDir(UView a, UView b) {
  TFileStatus sa, sb;
  return FileStatusOfName(Sys(a), true, sa) == 0 && FileStatusOfName(Sys(b), true, sb) == 0 &&
         sa.Device == sb.Device && sa.Node == sb.Node;
}

// True when any component of the path is "." or "..", the first one included.
bool HasDotComponent(UView path) {
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = i;
    while (j < path.size() && !IsPathDelimiter(path[j])) ++j;
    UView part = path.substr(i, j - i);
    if (IsDotOrDotDot(part)) return true;
    i = j + 1;
  }
  return false;
}

UStr Join(UView dir, UView name) { return AddTrailingBackslash(dir) + UStr(name); }

[[noreturn]] void Raise(std::string_view text) { throw EKwaBase(text); }

[[noreturn]] void RaiseQuoted(std::string_view text, UView path) {
  throw EKwaBase(Utf8ToU(text) + u"\"" + UStr(path) + u"\"");
}

}  // namespace

// ---- Temporary directory and names -------------------------------------------------------------------

UStr GetTempDirectory() {
  for (const char* var : {"TEMP", "TMP", "TMPDIR", "TEMPDIR"}) {
    const char* value = std::getenv(var);
    if (!value || !*value) continue;
    UStr dir = ExcludeTrailingBackslash(FileNameFromSys(value));
    if (dir.empty()) dir.assign(1, kPathDelim);  // only separators: the root
    dir = ExpandFileName(dir);
    if (IsExistingDir(dir)) return AddTrailingBackslash(dir);
  }
  return GetProgramDirSlash();
}

UStr MakeTempName(uint32_t randomValue, uint32_t counter, UView directory, UView randomText) {
  const TKwaDateTime now = NowLocalDateTime();
  unsigned char dt[sizeof now];
  std::memcpy(dt, &now, sizeof now);
  uint32_t low = Crc32Update(0, dt, ptrdiff_t(sizeof dt));
  low = Crc32Update(low, &randomValue, 4);
  low = Crc32UpdateStr(low, directory);
  uint32_t high = Crc32Update(0xFFFFFFFFu, dt, ptrdiff_t(sizeof dt));
  high = Crc32Update(high, &counter, 4);
  high = Crc32UpdateStr(high, randomText);
  high &= 0x7FFFFFFFu;
  uint64_t v = (uint64_t(high) << 32) | low;
  static constexpr char16_t kDigits[] = u"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  UStr out;
  for (int i = 0; i < 10; ++i) {
    out += kDigits[v % 36];
    v /= 36;
  }
  return out;
}

namespace {

// 0: created; EBUSY with exhausted set: every attempt found its name taken.
int CreateTempSubdirImpl(UView directory, UView extension, uint32_t& counter, TFileEventer* eventer,
                         UStr& name, bool& exhausted) {
  exhausted = false;
  std::random_device random;
  for (int attempt = 0; attempt < 128; ++attempt) {
    ++counter;
    const uint32_t value = random();
    UStr randomText = Utf8ToU(std::to_string(value) + std::to_string(counter));
    UStr candidate = u"." + (extension.empty() ? UStr(u"TMP") : UStr(extension)) + u"$" +
                     MakeTempName(value, counter, directory, randomText);
    while (candidate.size() >= 2 && candidate[0] == u'.' && candidate[1] == u'.') candidate.erase(0, 1);
    UStr path = Join(directory, candidate);
    if (eventer) eventer->EventDirectoryCreate(path);
    // Owner-only: the folder holds the new copies of files that may carry passwords.
    if (FileOps().mkdir(Sys(path).c_str(), kFileModeOwnerAll) == 0) {
      // Windows would set the hidden attribute here; on unix the leading "." hides the name.
      name = candidate;
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  exhausted = true;
  return EBUSY;
}

}  // namespace

int TryCreateTempSubdir(UView directory, UView extension, uint32_t& counter, TFileEventer* eventer,
                        UStr& name) {
  bool exhausted;
  return CreateTempSubdirImpl(directory, extension, counter, eventer, name, exhausted);
}

void CreateTempSubdirOrRaise(UView directory, UView extension, uint32_t& counter, UStr& name,
                             TFileEventer* eventer) {
  bool exhausted;
  int rc = CreateTempSubdirImpl(directory, extension, counter, eventer, name, exhausted);
  if (exhausted) {
    throw EKwaBase(u"Unable create temporary subdirectory at directory \"" + UStr(directory) + u"\"");
  }
  RaiseDirCreateError(rc, directory);
}

int FilePathKind(UView path) {
#ifdef _WIN32
  auto isLetter = [](UChar c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); };
  if (path.size() >= 2 && isLetter(path[0]) && path[1] == u':') {
    if (path.size() >= 3 && IsPathDelimiter(path[2])) return 2;
    if (path.size() >= 3) return 1;
    return 0;
  }
  return 0;
#else
  return !path.empty() && path[0] == u'/' ? 2 : 0;
#endif
}

UStr MakeSiblingName(UView filePath, UView prefix) {
  return ExtractFilePath(filePath) + UStr(prefix) + u"." + ExtractFileName(filePath);
}

// ---- File mover ------------------------------------------------------------------------------------------

namespace {

void CheckMover(const TFileMoverData* mover) {
  if (!mover) Raise("Mover=NIL");
  if (mover->MSign != kFileMoverSign) Raise("Invalid mover context");
}

void CheckSyncro(const TFileMoverSync* syncro) {
  if (!syncro) Raise("Syncro=NIL");
  if (syncro->SSing != kFileMoverSyncSign) Raise("Invalid syncro context");
  CheckMover(syncro->Mover);
}

UStr BaseGroupDir(const TFileMoverSync& sy) { return Join(sy.Mover->BaseTmpDir, sy.Identity); }
UStr DstGroupDir(const TFileMoverSync& sy) { return Join(sy.DstDir, sy.Identity); }

// Opens an entry of our own folders without following links and applies the live file's mode.
void ApplyModeOwnerToPath(UView path, const TFileModeOwner& info) {
  if (!info.Exists) return;
  int fd = FileOps().open(Sys(path).c_str(), kFileOpenRead | kFileOpenNoFollow, 0);
  if (fd < 0) RaiseFileOpenError(errno, path);
  int rc = ApplyFileModeOwner(fd, info);
  FileOps().close(fd);
  RaiseFileSetAttrError(rc, path);
}

// Keeps the live file in the group's "OM"/"OS" folder while it stays under its own name: a second
// hard link, or a copy with the same mode where the file system has no links. The entry is
// recorded only once that has succeeded, so a rollback never deletes a live file it cannot restore.
void PutAside(TFileMoverSync& sy, const TFileMoverFileRec& file, const char16_t* folder,
              std::vector<TFileMoverObjectRec>& objects) {
  TFileEventer* ev = sy.Mover->Eventer;
  TFileMoverObjectRec rec;
  rec.Syncro = &sy;
  rec.NewName = Join(sy.DstDir, file.DstFileName);
  if (int rc = GetFileModeOwner(rec.NewName, rec.ResModeOwner)) RaiseFileGetAttrError(rc, rec.NewName);
  if (rec.ResModeOwner.Exists) {
    rec.ResAttr = FileGetAttrOrRaise(rec.NewName, ev);
    UStr aside = Join(Join(DstGroupDir(sy), folder), file.DstFileName);
    ForceDirectoriesOrRaise(ExtractFilePath(aside), ev);
    if (ev) ev->EventRename(rec.NewName, aside);
    if (FileOps().link(Sys(rec.NewName).c_str(), Sys(aside).c_str()) != 0) {
      std::vector<char> buffer(kMoveCopyBufferSize);
      CopyFileWithBufferOrRaise(rec.NewName, aside, buffer.data(), ev, ptrdiff_t(buffer.size()));
      try {
        ApplyModeOwnerToPath(aside, rec.ResModeOwner);
      } catch (...) {
        CleanUpFile(aside, ev);
        throw;
      }
    }
    rec.ResName = aside;
  }
  objects.push_back(std::move(rec));
}

// Renames the new file over the live name after giving it the live file's mode and owner.
void Place(TFileMoverSync& sy, TFileMoverFileRec& file, const char16_t* folder, TFileMoverObjectRec& rec) {
  TFileEventer* ev = sy.Mover->Eventer;
  UStr source = Join(Join(DstGroupDir(sy), folder), file.DstFileName);
  ForceDirectoriesOrRaise(ExtractFilePath(rec.NewName), ev);
  ApplyModeOwnerToPath(source, rec.ResModeOwner);
  // On unix the rename replaces the live file in one step (Windows would first have to move a file
  // still at the target away to MakeSiblingName(target, identity)).
  RenameOrRaise(source, rec.NewName, ev);
  file.MovedUp = true;
  rec.Placed = true;
}

// Puts one replaced file back. False when an old file could not be put back: it then stays where
// it was put aside.
bool RestoreOne(TFileMoverObjectRec& rec, TFileEventer* ev) {
  if (!rec.Placed) {
    // The live name still holds the old file (or never had one): only the spare link or copy goes.
    if (!rec.ResName.empty()) CleanUpFile(rec.ResName, ev);
    return true;
  }
  if (rec.ResName.empty()) {
    // There was no old file: the new one goes. Should that fail, the new file stays in place;
    // the rollback runs on the way out of a failure that is reported already.
    (void)DeleteFileNotify(rec.NewName, ev);
    rec.Placed = false;
    return true;
  }
  if (ev) ev->EventRename(rec.ResName, rec.NewName);
  if (FileOps().rename(Sys(rec.ResName).c_str(), Sys(rec.NewName).c_str()) != 0) return false;
  rec.Placed = false;
  return true;
}

void RollbackImpl(TFileMoverData& mover) noexcept {
  if (mover.Status == ms_Rolled || mover.Status == ms_Commited) return;
  const bool pastOrigin = mover.Status != ms_Origin;
  for (auto& syp : mover.Syncros) {
    TFileMoverSync& sy = *syp;
    bool keep = false;
    try {
      if (pastOrigin && !sy.DstDir.empty()) {
        for (auto& rec : sy.NewObjsSlaves)
          if (!RestoreOne(rec, mover.Eventer)) keep = true;
        for (auto& rec : sy.NewObjsMaster)
          if (!RestoreOne(rec, mover.Eventer)) keep = true;
      }
      UStr base = BaseGroupDir(sy);
      if (keep) {
        // An old file could not be put back: its group directory stays, with the file in it.
        if (!sy.DstDir.empty() && !SameDir(mover.BaseTmpDir, sy.DstDir)) CleanUpDir(base, mover.Eventer);
      } else {
        if (!sy.DstDir.empty()) CleanUpDir(DstGroupDir(sy), mover.Eventer);
        if (PathExists(base)) CleanUpDir(base, mover.Eventer);
      }
    } catch (...) {
      // Memory or conversion trouble: keep what is left on disk rather than guess.
    }
  }
  mover.Status = ms_Rolled;
}

}  // namespace

TFileMoverData* FileMoverCreate(UView prefix, TFileEventer* eventer, UView baseTmpDir) {
  UStr base = TrimUnicodeSpaces(UStr(baseTmpDir));
  if (base.empty()) Raise("Temp directory must be specified");
  if (HasDotComponent(base)) RaiseQuoted("Relative path is not allowed: ", base);
  auto* mover = new TFileMoverData;
  mover->TempPrefix.assign(prefix);
  mover->BaseTmpDir = base;
  mover->Eventer = eventer;
  return mover;
}

TFileMoverSync* FileMoverAddSyncro(TFileMoverData* mover, UView dstDir) {
  CheckMover(mover);
  if (mover->Status != ms_Origin) Raise("Unable add synchro");
  if (HasDotComponent(dstDir)) RaiseQuoted("Relative path is not allowed: ", dstDir);
  auto sy = std::make_unique<TFileMoverSync>();
  sy->Mover = mover;
  sy->DstDir.assign(dstDir);
  CreateTempSubdirOrRaise(mover->BaseTmpDir, mover->TempPrefix, mover->Cnt, sy->Identity, mover->Eventer);
  UStr group = BaseGroupDir(*sy);
  for (const char16_t* folder : {u"M", u"S", u"OM", u"OS"}) {
    UStr path = Join(group, folder);
    if (mover->Eventer) mover->Eventer->EventDirectoryCreate(path);
    if (FileOps().mkdir(Sys(path).c_str(), kFileModeOwnerAll) != 0) {
      int rc = errno;
      CleanUpDir(group, mover->Eventer);
      RaiseDirCreateError(rc, path);
    }
  }
  mover->Syncros.push_back(std::move(sy));
  return mover->Syncros.back().get();
}

UStr FileMoverSetMasterFile(TFileMoverSync* syncro, UView name) {
  CheckSyncro(syncro);
  TFileMoverData* mover = syncro->Mover;
  // An empty name would make the group's folder itself the file.
  if (mover->Status != ms_Origin || name.empty()) Raise("Unable add file");
  if (!syncro->MasterFile.empty()) RaiseQuoted("Master file is already set for Syncro=", syncro->DstDir);
  if (HasDotComponent(name)) RaiseQuoted("Relative path is not allowed: ", name);
  UStr path = Join(Join(BaseGroupDir(*syncro), u"M"), name);
  ForceDirectoriesOrRaise(ExtractFilePath(path), mover->Eventer);
  TFileMoverFileRec rec;
  rec.DstFileName.assign(name);
  syncro->MasterFile.push_back(std::move(rec));
  return path;
}

void FileMoverCopyUp(TFileMoverData* mover) {
  CheckMover(mover);
  if (mover->Status != ms_Origin) Raise("Unable do CopyUp procedure");
  try {
    for (auto& syp : mover->Syncros) {
      TFileMoverSync& sy = *syp;
      if (sy.DstDir.empty()) continue;
      ForceDirectoriesOrRaise(sy.DstDir, mover->Eventer);
      UStr source = BaseGroupDir(sy);
      if (!IsExistingDir(source) || SameDir(mover->BaseTmpDir, sy.DstDir)) continue;
      UStr target = DstGroupDir(sy);
      if (mover->Eventer) mover->Eventer->EventRename(source, target);
      if (FileOps().rename(Sys(source).c_str(), Sys(target).c_str()) == 0) continue;
      // Another volume: copy the folder there instead.
      if (int rc = CopyDirTree(source, sy.DstDir, mover->Eventer)) {
        CleanUpDir(target, mover->Eventer);
        throw EKwaBase(u"Unable copy directory \"" + source + u"\" into \"" + target + u"\": " + SysErrorText(rc));
      }
      CleanUpDir(source, mover->Eventer);
    }
  } catch (...) {
    RollbackImpl(*mover);
    throw;
  }
  mover->Status = ms_Copied;
}

void FileMoverMoveUp(TFileMoverData* mover) {
  CheckMover(mover);
  if (mover->Status != ms_Copied) Raise("Unable fullfil MoveUp without previous CopyUp");
  try {
    for (auto& syp : mover->Syncros) {
      TFileMoverSync& sy = *syp;
      if (sy.DstDir.empty()) continue;
      for (const auto& f : sy.MasterFile) PutAside(sy, f, u"OM", sy.NewObjsMaster);
      for (const auto& f : sy.SlaveFilesList) PutAside(sy, f, u"OS", sy.NewObjsSlaves);
      // One object record was made per file, in the same order.
      for (size_t i = 0; i < sy.SlaveFilesList.size(); ++i)
        Place(sy, sy.SlaveFilesList[i], u"S", sy.NewObjsSlaves[i]);
      for (size_t i = 0; i < sy.MasterFile.size(); ++i) Place(sy, sy.MasterFile[i], u"M", sy.NewObjsMaster[i]);
    }
  } catch (...) {
    RollbackImpl(*mover);
    throw;
  }
  mover->Status = ms_Moved;
}

void FileMoverCommit(TFileMoverData* mover) {
  CheckMover(mover);
  if (mover->Status == ms_Commited) return;
  if (mover->Status == ms_Rolled) Raise("Unable perform Commit after Rollback");
  if (mover->Status != ms_Moved) Raise("Unable perform Commit without MoveUp");
  // The new files are in place: what is left is clean-up, whose failures leave hidden folders only.
  for (auto& syp : mover->Syncros) {
    TFileMoverSync& sy = *syp;
    for (auto* list : {&sy.NewObjsSlaves, &sy.NewObjsMaster})
      for (const auto& rec : *list)
        if (!rec.ResName.empty()) CleanUpFile(rec.ResName, mover->Eventer);
    if (!sy.DstDir.empty()) CleanUpDir(DstGroupDir(sy), mover->Eventer);
    UStr base = BaseGroupDir(sy);
    if (PathExists(base)) CleanUpDir(base, mover->Eventer);
  }
  mover->Status = ms_Commited;
}

void FileMoverRollback(TFileMoverData* mover) {
  CheckMover(mover);
  if (mover->Status == ms_Commited) Raise("File mover data are already commited");
  RollbackImpl(*mover);
}

void FileMoverExecute(TFileMoverData* mover) {
  FileMoverCopyUp(mover);
  FileMoverMoveUp(mover);
  FileMoverCommit(mover);
}

void FileMoverFree(TFileMoverData*& mover) noexcept {
  if (!mover) return;
  if (mover->MSign == kFileMoverSign) {
    RollbackImpl(*mover);
    mover->MSign = 0;
    for (auto& sy : mover->Syncros) sy->SSing = 0;
    delete mover;
  }
  mover = nullptr;
}

// ---- Rewrite protector -------------------------------------------------------------------------------------

TFileRewriteProtector::TFileRewriteProtector(UView aProtectedFileName, UView aTempDir)
    // A bare name is taken in the current directory, so that the group has a destination.
    : f_FileName(ExpandFileName(aProtectedFileName)) {
  f_Mo = FileMoverCreate(u"tmp", nullptr, aTempDir);
  try {
    UStr dir = ExtractFilePath(f_FileName);
    if (dir.size() > 1) dir = ExcludeTrailingBackslash(dir);  // the root keeps its separator
    f_Sy = FileMoverAddSyncro(f_Mo, dir);
    f_TmpFileName = FileMoverSetMasterFile(f_Sy, ExtractFileName(f_FileName));
  } catch (...) {
    FileMoverFree(f_Mo);
    throw;
  }
}

TFileRewriteProtector::~TFileRewriteProtector() { FileMoverFree(f_Mo); }

void TFileRewriteProtector::Update() { FileMoverExecute(f_Mo); }
