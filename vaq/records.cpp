/*
 * Resets a client record's texts and flags but keeps cr_CacheCounter; the type becomes clt_PC,
 * unlike the struct's clt_CROSSLINK default.
 */
#include "vaq/records.hpp"

void VaqClientRecClear(TVaqClientRec& rec) {
  rec.cr_ClientIdU.clear();
  rec.cr_CallsignOpname.clear();
  rec.cr_Country.clear();
  rec.cr_CityCityPart.clear();
  rec.cr_BandChannel.clear();
  rec.cr_Description.clear();
  rec.cr_Status = vs_Available;
  rec.cr_Muted = false;
  rec.cr_ListenOnly = false;
  rec.cr_ClientType = clt_PC;
  rec.cr_Unicode = false;
}
