// Paths of the Vaq layer's files given in the configuration or on the command line.
#pragma once

#include "base/types.hpp"

// A full path: an absolute path is returned unchanged; a drive-relative path (Windows) is
// expanded; any other path (a bare drive letter with colon too) is appended to the base directory
// and expanded.
UStr ResolveRelativePath(UView path, UView baseDir);
