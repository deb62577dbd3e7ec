/*
 * Writes the console help and the usage-error block. Every line passes through WriteConsoleLine,
 * which encodes it with ConsoleEncodeText and writes it to the given TTextFile; grouped literals
 * go through WriteConsoleLines in order. ShowHelp assembles the full text from blocks, some
 * compiled only on Windows and some only on unix, and reuses the format block that the usage error
 * also writes. ShowHelp and WriteCommandLineError flush at their end, while the smaller public
 * blocks leave flushing to their caller.
 */
#include "vaq/help.hpp"

#include <initializer_list>

namespace {

// The writes and flushes of the help drop their result: the output keeps the first failure in its
// WriteError, which its owner looks at after the last flush (the main body does).
void WriteConsoleLine(TTextFile& output, TAnsiUnicodeConverter* converter, UView text) {
  (void)output.WriteLine(ConsoleEncodeText(converter, text));
}

// Lines are written in list order, and an empty list writes nothing.
void WriteConsoleLines(TTextFile& output, TAnsiUnicodeConverter* converter,
                       std::initializer_list<UView> lines) {
  for (UView line : lines) WriteConsoleLine(output, converter, line);
}

// On Windows, backslash, slash and the drive colon each end a directory part, so "C:\bin\tool.exe"
// and "C:tool.exe" both give "tool.exe"; on unix only '/' counts. A path with no separator is
// returned whole, and one ending in a separator gives an empty name.
UView FileNameOf(UView path) {
#ifdef _WIN32
  const size_t sep = path.find_last_of(u"\\/:");
#else
  const size_t sep = path.find_last_of(u'/');
#endif
  return sep == UView::npos ? path : path.substr(sep + 1);
}

}  // namespace

std::string ConsoleEncodeText(TAnsiUnicodeConverter* converter, UView text) {
  // A non-null converter always wins. Only without one does UnicodeToOemA supply the console
  // charset.
  if (converter != nullptr) return converter->UnicodeToAnsi(text);
  return UnicodeToOemA(text);
}

void WriteCommandLineFormatHelp(TTextFile& output, TAnsiUnicodeConverter* converter,
                                UView programFile) {
  WriteConsoleLine(output, converter, u"Command line format:");
  // The two-space indent sets the format under its heading. For example, programFile
  // "/usr/local/bin/tool" yields "  tool [flags ...] [command [parameters ...]]".
  UStr format = u"  ";
  format += FileNameOf(programFile);
  format += u" [flags ...] [command [parameters ...]]";
  WriteConsoleLine(output, converter, format);
}

void WriteCommandLineError(TTextFile& output, TAnsiUnicodeConverter* converter, UView banner,
                           UView detail, UView programFile) {
  // An empty banner writes no line at all, rather than a blank line.
  if (!banner.empty()) WriteConsoleLine(output, converter, banner);
  UStr error = u"ERROR: wrong command or flags or parameters";
  // With detail "unknown option" the line reads "ERROR: wrong command or flags or parameters:
  // unknown option". An empty detail leaves no trailing colon.
  if (!detail.empty()) {
    error += u": ";
    error += detail;
  }
  WriteConsoleLine(output, converter, error);
  WriteCommandLineFormatHelp(output, converter, programFile);
  // The hint closes the block. The flush that follows then pushes the whole block out of the
  // output's buffer.
  WriteConsoleLine(output, converter, u"Use \"help\" command for full help");
  (void)output.Flush();
}

// Public block with no flush of its own; ShowHelp writes it between the network commands and the
// radio-control commands.
void WriteParameterCommandsHelp(TTextFile& output, TAnsiUnicodeConverter* converter) {
  WriteConsoleLines(output, converter, {
      u" setparameter <section> <parameter> \"new text value\" [config] - set \"new text value\" for <parameter> in <section>",
      u" clearparameter <section> <parameter> [config] - clear <parameter> in <section>",
      u" deleteparameter <section> <parameter> [config] - delete <parameter> from <section>",
      u" getparameter <section> <parameter> [config] - get text value of <parameter> from <section>",
  });
}

#ifdef _WIN32
// Compiled only on Windows; ShowHelp writes it right after the parameter commands.
void WriteCharsetCommandsHelp(TTextFile& output, TAnsiUnicodeConverter* converter) {
  WriteConsoleLines(output, converter, {
      u" charsets - list of charsets supported by your MS Windows",
      u" vaqcharset, ansi - name of MS Windows default ANSI encoding used as Vaq ANSI charset name",
  });
}
#endif

// The help keeps its established wording as users know it, slips included ("unblock ... - unmute",
// "infterface").
void ShowHelp(TTextFile& output, TAnsiUnicodeConverter* converter, UView programFile) {
  // The help opens with the same two format lines that the usage error block shows.
  WriteCommandLineFormatHelp(output, converter, programFile);
  WriteConsoleLines(output, converter, {
      u"Flags:",
      u" -w, --width <width> - width of scale for audiolevel, audiolevelgain and serverlevel commands",
      u" -r <c>, --deli <c>: delimiter char <c> for lists",
      u" -u, --utf8: use UTF8 encoding for text output",
  });
#ifdef _WIN32
  // The Windows-only encoding flags follow -u, in the spot where the unix build writes its -p line
  // instead.
  WriteConsoleLines(output, converter, {
      u" -a, --ansi: use default Windows ANSI encoding for text output",
      u" -o, --oem: use default Windows OEM encoding for text output; default",
  });
#else
  // The unix build has no -a and -o options, so their lines are left out; its own -p line takes
  // their place at the end of the flags.
  WriteConsoleLine(output, converter,
                   u" -p, --nopidfile - do not create PID-file on \"run\" or \"debug\" commands");
#endif
  WriteConsoleLines(output, converter, {
      u"Commands:",
      u" help - this help",
      u" audio - list of supported audio devices",
      u" inaudio - list of supported input(capture) audio devices",
      u" outaudio - list of supported output(playback) audio devices",
      u" audioconfig - list of supported audio devices; for configuration file",
      u" audiolevel [config] - check input audio levels with settings from configuration file",
      u" audiolevelgain [config] - check input audio gained levels with settings from configuration file",
      u" serverlevel [config] - check audio levels for server with full audio settings from configuration file",
      u" radio - list of supported interfaces for radio",
      u" checkrate audiodevicename - check samplerates for certain audio device",
      u" checkrateconfig [config] - check samplerates for audio devices from configuration file",
      u" audiospeedconfig [config] - measure audio start/stop time for audio devices from configuration file",
      u" checkinput interfacetype:devicename[:inputwire] [config] - check input wires; input audio must be set",
  });
#ifdef _WIN32
  // The checkinput examples use each platform's own device naming: COM port names on Windows,
  // device paths on unix. The unix list also has a CM108 example.
  WriteConsoleLines(output, converter, {
      u"     example: checkinput COM:COM1",
      u"     example: checkinput COM:COM8:CTS",
      u"     example: checkinput VOX:250",
      u"     example: checkinput CTRL:CTRL",
  });
#else
  WriteConsoleLines(output, converter, {
      u"     example: checkinput COM:/dev/cuau0",
      u"     example: checkinput COM:/dev/cuaU0:CTS",
      u"     example: checkinput VOX:250",
      u"     example: checkinput CM108:/dev/hidraw0:VOLDN",
      u"     example: checkinput CTRL:CTRL",
  });
#endif
  // debug, run and register exist on both builds; the unix-only daemon and PID-file commands come
  // right after them.
  WriteConsoleLines(output, converter, {
      u" debug [config] - debug running",
      u" run [config] - debug running without stdout",
      u" register [config] - [re]register Vaq account",
  });
#ifndef _WIN32
  // Process-control commands that work through the PID file and signals, listed only on unix.
  WriteConsoleLines(output, converter, {
      u" daemon [config] - run as daemon",
      u" pidfilename [config] - show fact PID-file name",
      u" stop [config] - stop the running daemon, sends SIGTERM",
      u" reopenlog [config] - reopen log file for the running daemon; sends reopen signal",
      u" deletepidfile [config] - delete saved PID-file",
      u" pid [config] - show PID of the daemon from PID-file",
  });
#endif
  // This block is shared by both builds and written in a single call. Its "unmute" on the unblock
  // line and the other slips stay as they are.
  WriteConsoleLines(output, converter, {
      u" logfilename [config] - show fact LOG-file name",
      u" dynpassfilename [config] - show fact dynamic password file name",
      u" backupfilename [config] - show fact backup servers file name",
      u" setauthpass password [config] - update static password",
      u" setmanager address port [config] - update manager address and port",
      u" dynpass [config] - forced request for dynamic password",
      u" down [config] - forced deactivate output control lines PTT,LIGHT,STATIC,CONNECT",
      u" public \"public text\" [config] - send a public message to the connected network",
      u" private <clientid> \"private text\" [config] - send a private message to the client <clientid> on the connected network",
      u" dstop [config] - stop the running client",
      u" dreopenlog [config] - reopen log file of the running client",
      u" dpid [config] - show PID of the running client",
      u" list [config] - get list of clients on connected network(room)",
      u" mute <clientid> [config] - mute the client <clientid> on connected network(room)",
      u" mutetemp <time> <clientid> [config] - mute the client <clientid> on time <time>",
      u" unmute <clientid> [config] - unmute the client <clientid>",
      u" block <clientid> [config] - block the client <clientid>",
      u" blocktemp <time> <clientid> [config] - block the client <clientid> on time <time>",
      u" unblock <clientid> [config] - unmute the client <clientid>",
      u" adminadd <clientid> [config] - add the client <clientid> into list of admins",
      u" admindel <clientid> [config] - delete the client <clientid> from list of admins",
      u" connenable [config] - enable connect only for the clients from access list",
      u" conndisable [config] - disable connect only for the clients from access list",
      u" talkenable [config] - enable to speak only marked clients from access list",
      u" talkdisable [config] - disable to speak only marked clients from access list",
      u" rightadd <email> [config] - add <email> into access list",
      u" rightdel <email> [config] - delete <email> from access list",
      u" rightmark <email> [config] - mark <email> on access list",
      u" rightunmark <email> [config] - unmark <email> on access list",
      u" noticeset \"access info\" [config] - set access info notice",
      u" noticeclear [config] - clear access info notice",
      u" logtext \"text to log\" [config] - write any text to log file",
      u" disconnect [config] - disconnect from server and reconnect",
  });
  // The parameter commands and, on Windows, the charset commands sit between the network commands
  // and the radio-control ones.
  WriteParameterCommandsHelp(output, converter);
#ifdef _WIN32
  WriteCharsetCommandsHelp(output, converter);
#endif
  // The final block ends the help. None of the blocks above flushes, so the flush after it is the
  // one that covers the whole text.
  WriteConsoleLines(output, converter, {
      u" cosdisable [config] - stop carrier detection on running daemon",
      u" cosenable [config] - start carrier detection on running daemon",
      u" cosstatus [config] - get carrier detection status on running daemon",
      u" pttdisable [config] - stop PTT control on running daemon",
      u" pttenable [config] - start PTT control on running daemon",
      u" pttstatus [config] - get PTT control status on running daemon",
      u" radiodisable [config] - stop carrier detection and PTT control on running daemon",
      u" radioenable [config] - start carrier detection and PTT control on running daemon",
      u" radiostatus [config] - get carrier detection and PTT control status on running daemon",
      u" carrieron [config] - turn carrier on with radio infterface CTRL",
      u" carrieroff [config] - turn carrier off with radio infterface CTRL",
      u" networks [config] - show list of networks(rooms) on the server",
      u" network [config] - show actual network(room) on the server",
      u" uptime [config] - show uptime for running daemon",
      u" serverid <email> - calculate Kelvo server ID for <email>",
  });
  (void)output.Flush();
}
