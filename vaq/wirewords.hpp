// Fixed words and lines of the Vaq server protocol, as bytes on the wire: the login and privilege
// answers, the tag names of tagged items, the fixed client lines and the starts of the access-list
// command lines.
#pragma once

#include <string_view>

// Login answers.
inline constexpr std::string_view VaqLoginAnswerWrong = "WRONG";
inline constexpr std::string_view VaqLoginAnswerError = "ERROR";
inline constexpr std::string_view VaqLoginAnswerBlock = "BLOCK";
inline constexpr std::string_view VaqLoginAnswerDupl = "DUPL";

// Privilege answers.
inline constexpr std::string_view VaqPrivilegeAnswerOk = "OK";
inline constexpr std::string_view VaqPrivilegeAnswerAdmin = "ADMIN";
inline constexpr std::string_view VaqPrivilegeAnswerOwner = "OWNER";
inline constexpr std::string_view VaqPrivilegeAnswerNetOwner = "NETOWNER";

// Tag names of tagged items.
inline constexpr std::string_view VaqTagSV = "SV";
inline constexpr std::string_view VaqTagON = "ON";
inline constexpr std::string_view VaqTagBC = "BC";
inline constexpr std::string_view VaqTagDS = "DS";
inline constexpr std::string_view VaqTagNN = "NN";
inline constexpr std::string_view VaqTagAI = "AI";
inline constexpr std::string_view VaqTagCT = "CT";
inline constexpr std::string_view VaqTagCL = "CL";
inline constexpr std::string_view VaqTagNT = "NT";
inline constexpr std::string_view VaqTagMT = "MT";
inline constexpr std::string_view VaqTagMTU = "MTU";
inline constexpr std::string_view VaqTagAVR = "AVR";
inline constexpr std::string_view VaqTagEM = "EM";
inline constexpr std::string_view VaqTagUT = "UT";
inline constexpr std::string_view VaqTagAL = "AL";
inline constexpr std::string_view VaqTagBN = "BN";
inline constexpr std::string_view VaqTagBP = "BP";
inline constexpr std::string_view VaqTagTT = "TT";
inline constexpr std::string_view VaqTagKP = "KP";
inline constexpr std::string_view VaqTagID = "ID";  // client id
inline constexpr std::string_view VaqTagRT = "RT";  // release time of a block or mute entry
inline constexpr std::string_view VaqTagSM = "SM";
inline constexpr std::string_view VaqTagSEF = "SEF";
inline constexpr std::string_view VaqTagCM = "CM";

// Fixed client lines.
inline constexpr std::string_view VaqLinePing = "P\r\n";
inline constexpr std::string_view VaqLineTxRequest = "TX0\r\n";
inline constexpr std::string_view VaqLineEnableMarkedOn = "ENA:1\r\n";
inline constexpr std::string_view VaqLineEnableMarkedOff = "ENA:0\r\n";
inline constexpr std::string_view VaqLineTxMarkedOn = "TXR:1\r\n";
inline constexpr std::string_view VaqLineTxMarkedOff = "TXR:0\r\n";

// Starts of the access-list command lines: add, delete, mark, unmark.
inline constexpr std::string_view VaqLineStartAccessAdd = "AT:";
inline constexpr std::string_view VaqLineStartAccessDelete = "DT:";
inline constexpr std::string_view VaqLineStartAccessMark = "ETX:";
inline constexpr std::string_view VaqLineStartAccessUnmark = "RTX:";
