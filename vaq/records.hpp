// Records of the Vaq layer: the user's account, one client of a network, and the entries of the
// admin, access, network, block and mute lists, with the dynamic arrays that hold them.
// Texts are 16-bit; the byte strings hold raw bytes as the server sent them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/types.hpp"
#include "vaq/enums.hpp"

// The user's account as configured.
struct TVaqAccount {
  UStr acc_Callsign;
  UStr acc_OperatorName;
  UStr acc_EMailAddress;
  UStr acc_City;
  UStr acc_CityPart;
  UStr acc_Country;
  UStr acc_PasswordStatic;
  UStr acc_PasswordDynamic;
  UStr acc_Description;
  UStr acc_BandChannel;
  UStr acc_CharsetName;
  TVaqClientType acc_ClientType = clt_CROSSLINK;
  // Program run when the server refuses the static password (only the unix build starts it).
  UStr acc_InvalidStaticPasswordScript;
};

// One client of a network.
struct TVaqClientRec {
  UStr cr_ClientIdU;
  UStr cr_CallsignOpname;
  UStr cr_Country;
  UStr cr_CityCityPart;
  UStr cr_BandChannel;
  UStr cr_Description;
  uint32_t cr_CacheCounter = 0;
  TVaqVisibleStatus cr_Status = vs_Available;
  bool cr_Muted = false;
  bool cr_ListenOnly = false;
  TVaqClientType cr_ClientType = clt_CROSSLINK;
  bool cr_Unicode = false;  // the client's texts came in UTF-8
};
using PVaqClientRec = TVaqClientRec*;
using TVaqClientsArray = std::vector<TVaqClientRec>;  // one client list

// Empties the six texts; status available, not muted, not listen-only, type PC, not Unicode.
// cr_CacheCounter is left as it is.
void VaqClientRecClear(TVaqClientRec& rec);

// Entries of the admin, access and network lists.
struct TVaqAdminRec {
  int64_t ar_RegisterEpoch = 0;  // seconds since 1970
  UStr ar_Country;
  UStr ar_CityCityPart;
  UStr ar_BandChannel;
  UStr ar_CallsignOpname;
  UStr ar_ClientIdU;
  TVaqClientType ar_ClientType = clt_CROSSLINK;
};

struct TVaqRightRec {
  int64_t rr_RegisterEpoch = 0;  // seconds since 1970
  UStr rr_Country;
  UStr rr_CityCityPart;
  UStr rr_BandChannel;
  UStr rr_CallsignOpname;
  std::string rr_EMailA;  // raw bytes
  TVaqClientType rr_ClientType = clt_CROSSLINK;
  bool rr_Mark = false;
};

struct TVaqNetworkRec {
  UStr nr_NetworkName;
};

using TVaqAdminsArray = std::vector<TVaqAdminRec>;
using TVaqRightsArray = std::vector<TVaqRightRec>;
using TVaqNetworksArray = std::vector<TVaqNetworkRec>;
using TVaqNoticesArray = std::vector<UStr>;
using TVaqModesArray = std::vector<int32_t>;

// One entry of a block or mute list.
struct TVaqBlockMuteRec {
  int64_t bmr_RegisterEpoch = 0;  // seconds since 1970
  int64_t bmr_ReleaseEpoch = 0;   // seconds since 1970
  UStr bmr_ByAdmin;
  UStr bmr_Country;
  UStr bmr_CityCityPart;
  UStr bmr_BandChannel;
  UStr bmr_CallsignOpname;
  std::string bmr_ClientID;  // raw bytes
  TVaqClientType bmr_ClientType = clt_CROSSLINK;
};
using TVaqBlockMuteArray = std::vector<TVaqBlockMuteRec>;
