// Small unix routines shared by the unix front end, the executor and the common code: resolving
// configured file names (the PID file among them), writing and reading the PID file, choosing
// the executor's work directory and making unique hidden file names. Implemented here too: the
// standard error redirection (declared in base/files.hpp) and the HTTP proxy taken from the
// environment (ReadSystemProxyString, declared in base/sysproxy.hpp).
#pragma once

#include <cstdint>
#include <functional>

#include "base/types.hpp"

// ---- Configured file names ---------------------------------------------------------------------

// The configured text trimmed of the Unicode space set, or defaultName when that is empty; then:
//  - a name without any "/" is placed in bareNameDir;
//  - a relative name with a directory part is placed under baseDir;
//  - an absolute name stays as it is.
// Placing means the directory, with a "/" added when it lacks one, followed by the name. An empty
// directory leaves the name unchanged (it does not turn the name into one under the root).
UStr ResolveConfiguredFilePath(UView configured, UView defaultName, UView bareNameDir,
                               UView baseDir);

// Default name and directory of the PID file.
inline constexpr UView kPidFileDefaultName = u"vaqclient.pid";
inline constexpr UView kPidFileDefaultDir = u"/var/run/";

// The PID file of the `PidFile` setting of section `System` (passed in pidFileSetting): a bare
// name goes to "/var/run/", a relative path is taken from programDir, an absolute path stays.
UStr ResolvePidFileName(UView pidFileSetting, UView programDir);

// ---- PID file ------------------------------------------------------------------------------------

// Writes the value in decimal followed by LF. The content goes to a new temporary file next to
// fileName (fileName + "-XXXXXX.tmp", created exclusively, so no existing file or link is ever
// opened), which gets the mode 0644 (only the owner may write: the file decides which process a
// later `stop` signals), is synchronised, closed and renamed over fileName. The rename replaces
// the old file in one step, so the name never disappears in between.
// With umaskValue >= 0 the process umask is that value for the duration of the call; the previous
// one is restored in every case.
// Raises EKwaBase: "Creating temporary file error [%d]: %s", "Writing temporary file error
// [%d]: %s" (the temporary file is removed) or "Renaming temporary file error [%d]: %s" (the
// temporary file stays), with errno and its text.
void WritePidFile(UView fileName, int32_t value, int32_t umaskValue);

// Reads at most 128 bytes once; of them at most the first 20, up to the first NUL, LF or CR, are
// trimmed of bytes up to 32 at both ends and parsed as a signed 32-bit decimal number. True with
// pid set for a number above 0; false for anything else. A file that cannot be opened or read
// raises EKwaBase with the system's text for the error.
[[nodiscard]] bool ReadPidFile(UView fileName, int32_t& pid);

// ---- Work directory and unique names ------------------------------------------------------------

// The `TempDir` setting of section `System` (passed in tempDirSetting) without trailing "/" and,
// when relative, placed under programDir; when the setting is empty, GetTempDirectory() without
// its trailing "/". Both forms come without a trailing "/" so callers add exactly one (a setting
// made only of "/" stays "/").
UStr FileDirOrTempDir(UView tempDirSetting, UView programDir);

// A hidden name "." + prefix + ten characters of 0-9 and A-Z (MakeTempName) that no entry of the
// directory has (files, hidden entries, directories and links included). Up to 127 attempts with
// the counters 2..128, each with a fresh random number below 2147483646 and, as random text, that
// number and the counter in decimal. Returns 0 with name set (without the directory), -1 when
// every attempt found its name taken, or the error code of a lookup that failed otherwise.
// Only the name is chosen here; nothing is created.
[[nodiscard]] int MakeUniqueTempFileName(UView directory, UView prefix, UStr& name);

// The same with the random source and the lookup given: random() draws a 32-bit value (taken
// modulo 2147483646) and lookup(path) returns 0 when an entry of that path exists, ENOENT when
// none does, or another error code.
using TUniqueNameRandom = std::function<uint32_t()>;
using TUniqueNameLookup = std::function<int(UView path)>;
[[nodiscard]]
int MakeUniqueTempFileNameWith(UView directory, UView prefix, UStr& name,
                               const TUniqueNameRandom& random, const TUniqueNameLookup& lookup);
