// DTMF commands: a sequence of DTMF keys received on the radio input bound to an action of the
// client (reconnect, move to another network, report the status, connect to another server, run
// a script), with the keywords of the actions and the text form of a command used in settings,
// reports and the log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/types.hpp"

enum TVaqCLIDtmfCommandCode : int32_t {
  fcdc_Reset = 0,
  fcdc_Network = 1,
  fcdc_Exec = 2,
  fcdc_Status = 3,
  fcdc_Connect = 4,
};

struct TVaqCLIDtmfCommand {
  TVaqCLIDtmfCommandCode dc_CmdCode = fcdc_Reset;
  std::string dc_DtmfText;  // the key sequence (characters of "147*2580369#ABCD")
  UStr dc_NetworkName;      // network for fcdc_Network and fcdc_Connect
  UStr dc_Server;           // server address for fcdc_Connect
  UStr dc_Script;           // script for fcdc_Exec
  int32_t dc_Port = 0;      // server port for fcdc_Connect
};

using TVaqCLIDtmfCommands = std::vector<TVaqCLIDtmfCommand>;

// "Invalid DTMF command code".
class EInvalidDTMFCommandCode : public EKwaBase {
 public:
  EInvalidDTMFCommandCode();
};

// The action of a keyword, upper-cased in ASCII and compared exactly: "RESET", "R", "RES";
// "NET", "N", "NETWORK"; "STATUS", "STA", "S"; "CONNECT", "C", "CONN"; "EXEC", "EXECUTE", "E".
// Any other word gives false and leaves aCode unchanged.
[[nodiscard]] bool DtmfCommandCodeFromText(UView aWord, TVaqCLIDtmfCommandCode& aCode);

// The key sequence (each byte widened to one character), then ":RESET"; ":NETWORK:" and the
// network; ":EXECUTE:" and the script; ":STATUS"; or ":CONNECT:", the server, ":", the port in
// decimal, ":" and the network. A code outside the five raises EInvalidDTMFCommandCode.
UStr VaqDtmfCommandToText(const TVaqCLIDtmfCommand& aCommand);

[[noreturn]] void RaiseInvalidDtmfCommandCode();
