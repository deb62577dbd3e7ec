/*
 * Turns a path into a full path, joining any path of neither kind 1 nor 2 to the base directory.
 */
#include "vaq/paths.hpp"

#include "base/filemover.hpp"
#include "base/files.hpp"

UStr ResolveRelativePath(UView path, UView baseDir) {
  switch (FilePathKind(path)) {
    case 2:
      return UStr(path);
    case 1:
      return ExpandFileName(path);
    default:
      return ExpandFileName(AddTrailingBackslash(baseDir) + UStr(path));
  }
}
