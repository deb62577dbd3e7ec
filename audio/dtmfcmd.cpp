/*
 * Turns a command keyword into its action code and writes a whole command back out as text. The
 * keyword lookup and the text form use the same five action codes.
 */
#include "audio/dtmfcmd.hpp"

#include <array>
#include <utility>

#include "base/text.hpp"

EInvalidDTMFCommandCode::EInvalidDTMFCommandCode() : EKwaBase("Invalid DTMF command code") {}

void RaiseInvalidDtmfCommandCode() { throw EInvalidDTMFCommandCode(); }

bool DtmfCommandCodeFromText(UView aWord, TVaqCLIDtmfCommandCode& aCode) {
  static constexpr std::array<std::pair<UView, TVaqCLIDtmfCommandCode>, 15> kWords = {{
      {u"RESET", fcdc_Reset},
      {u"R", fcdc_Reset},
      {u"RES", fcdc_Reset},
      {u"NET", fcdc_Network},
      {u"N", fcdc_Network},
      {u"NETWORK", fcdc_Network},
      {u"STATUS", fcdc_Status},
      {u"STA", fcdc_Status},
      {u"S", fcdc_Status},
      {u"CONNECT", fcdc_Connect},
      {u"C", fcdc_Connect},
      {u"CONN", fcdc_Connect},
      {u"EXEC", fcdc_Exec},
      {u"EXECUTE", fcdc_Exec},
      {u"E", fcdc_Exec},
  }};
  // Upper-casing the word once lets every entry of the all-upper-case table be matched by a plain
  // exact comparison.
  const UStr upper = AsciiUpperCaseW(aWord);
  for (const auto& [word, code] : kWords) {
    if (upper == word) {
      aCode = code;
      return true;
    }
  }
  return false;
}

UStr VaqDtmfCommandToText(const TVaqCLIDtmfCommand& aCommand) {
  UStr s = RawToUnicodeLatin1(aCommand.dc_DtmfText);
  switch (aCommand.dc_CmdCode) {
    case fcdc_Reset:
      s += u":RESET";
      break;
    case fcdc_Network:
      s += u":NETWORK:";
      s += aCommand.dc_NetworkName;
      break;
    case fcdc_Exec:
      s += u":EXECUTE:";
      s += aCommand.dc_Script;
      break;
    case fcdc_Status:
      s += u":STATUS";
      break;
    case fcdc_Connect: {
      UChar buf[12];
      // size goes in as the capacity of buf; afterwards the code takes it as the number of digit
      // characters starting at port, which is what gets appended.
      int size = static_cast<int>(std::size(buf));
      const UChar* port = IntToDecBufW(aCommand.dc_Port, buf, size);
      s += u":CONNECT:";
      s += aCommand.dc_Server;
      s += u':';
      s.append(port, static_cast<std::size_t>(size));
      s += u':';
      s += aCommand.dc_NetworkName;
      break;
    }
    // A code outside the five cases throws here, so a partly built string is never returned.
    default:
      RaiseInvalidDtmfCommandCode();
  }
  return s;
}
