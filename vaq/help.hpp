// The console's help text and the usage error block.
//
// Every line is converted to bytes for the console (ConsoleEncodeText) and written with the
// platform's line end (LF on unix, CR LF on Windows). A failed write is kept in the output's
// WriteError for its owner to look at.
#pragma once

#include <string>

#include "base/charset.hpp"
#include "base/textfile.hpp"
#include "base/types.hpp"

// The text as bytes: through the converter when one is given, else in the console charset
// (unix: the charset of the locale).
std::string ConsoleEncodeText(TAnsiUnicodeConverter* converter, UView text);

// "Command line format:" and "  <program file name> [flags ...] [command [parameters ...]]".
// programFile may be a path; only its file name is shown.
void WriteCommandLineFormatHelp(TTextFile& output, TAnsiUnicodeConverter* converter,
                                UView programFile);

// The usage error block: the banner line when banner is not empty, the error line (with ": " and
// the detail when detail is not empty), the format lines and the hint to the help; then a flush.
void WriteCommandLineError(TTextFile& output, TAnsiUnicodeConverter* converter, UView banner,
                           UView detail, UView programFile);

// The help lines of the four parameter commands.
void WriteParameterCommandsHelp(TTextFile& output, TAnsiUnicodeConverter* converter);

#ifdef _WIN32
// The help lines of the charset commands (Windows only).
void WriteCharsetCommandsHelp(TTextFile& output, TAnsiUnicodeConverter* converter);
#endif

// The whole help text, flushed at the end.
void ShowHelp(TTextFile& output, TAnsiUnicodeConverter* converter, UView programFile);
