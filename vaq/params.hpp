// The parameter commands of the console: read, set, clear or delete one value of the configuration
// file without starting the client.
//
// Reading opens the file as a TIniFileUTF8. Changing never touches the file in place: the file is
// copied into a hidden temporary folder beside it (file mover, prefix "VAQ"), the copy is edited and
// saved, and the mover then swaps it in, so the configuration is at every moment either the whole
// old or the whole new file, keeps its permission bits and owner, and no temporary entry stays
// behind, also when a step fails. The edit changes only its own lines: comments, blank lines and
// every other line of the operator's file stay as they were (see base/ini.hpp).
//
// A change holds the file's exclusive lock (TFileLock) from before the copy until the new file is
// in place, so changes that run at the same time, in any process, follow one another and none is
// lost. A file that its user may not write (FileWritableCode: no write permission, or no write bit
// at all, which holds for root too) is refused with 2 and the general file error
// ("error [13]: file \"<name>\": Permission denied") and left as it is.
//
// Results are exit codes: vec_Done (0) for success, vec_Config (2) for any failure with the
// error's message in the out text. The one exception is a configuration file that does not exist
// for set, clear and delete: that raises the general file error ("error [2]: file ...") for the
// caller to report.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/types.hpp"

// One parameter and its new value for ConfigSetParameters.
struct TConfigParameterValue {
  UStr Name;
  UStr Value;
};

// The value of the parameter trimmed at both ends; empty when the parameter or its section is
// missing. The file must exist. Returns 0, or 2 with the error's message in aValue.
[[nodiscard]]
int ConfigGetParameter(UView aFileName, UView aSectionName, UView aParamName, UStr& aValue);

// Sets the parameter to the value, creating the section and the parameter when missing (an
// existing parameter keeps its place). Clearing a parameter is setting the empty value.
// A value, name or section holding a character that the file's reader rejects (a byte below 9 or
// from 10 to 31, line breaks among them), and a section or parameter name that would not read
// back from the file as the same name ("]" in a section name, "=" in a parameter name, one
// beginning with ";", "#" or "[", empty names, blanks that the reader trims), fail with 2 and
// "Invalid characters in parameter \"<name>\" of section \"<section>\"", and leave the file as
// it was.
[[nodiscard]]
int ConfigSetParameter(UView aFileName, UView aSectionName, UView aParamName, UStr& aErrorText,
                       UView aValue);

// Sets several parameters of one section in one transaction: either all of them reach the file or
// none does. The parameters are written in the order given.
[[nodiscard]]
int ConfigSetParameters(UView aFileName, UView aSectionName,
                        std::span<const TConfigParameterValue> aValues, UStr& aErrorText);

// Deletes the parameter (every line of it in the section, so that no earlier value of a repeated
// key comes back); a section left without parameters stays in the file as an empty section.
// Deleting a parameter that does not exist succeeds and leaves the file's content as it was.
[[nodiscard]]
int ConfigDeleteParameter(UView aFileName, UView aSectionName, UView aParamName, UStr& aErrorText);
