// Server records and the server list file.
#include "vaq/servers.hpp"

#include <algorithm>

#include "base/filemover.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "base/textfile.hpp"

namespace {

// Read buffer passed to TextOpenReadBufOrRaise in ReadListFromFile; it bounds each read of the
// list file, not the length of a line.
constexpr size_t kListReadBufferSize = 4096;
// An entry line needs at least this many "|"-separated fields; fields past the eighth are ignored.
constexpr size_t kListFieldCount = 8;

using Lock = std::lock_guard<std::mutex>;

// Splits a byte line at every "|".
std::vector<std::string_view> SplitBar(std::string_view line) {
  // Always returns at least one field: an empty line gives one empty field, "a||b" gives "a", ""
  // and "b", and a trailing "|" gives an empty last field.
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    const size_t bar = line.find('|', start);
    if (bar == std::string_view::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, bar - start));
    start = bar + 1;
  }
}

// A port field: a decimal number in 1..65535, else 0.
int32_t ParseListPort(std::string_view field) {
  int32_t value = 0;
  // A field that TryBufToIntA cannot read, or a number outside 1..65535 such as "0" or "70000",
  // gives port 0.
  if (!TryBufToIntA(field.data(), static_cast<ptrdiff_t>(field.size()), value)) return 0;
  return value >= 1 && value <= 65535 ? value : 0;
}

// A text as a field of a written line: UTF-8 without "|" and without control characters, so a
// value (a backup address announced by a server, say) can neither add a field nor end the line.
std::string FieldText(UView text) {
  // Works on UTF-16 code units: units below 32 and DEL are dropped, and surrogate units pass
  // through, so "a|b" plus a line break becomes "ab".
  UStr clean;
  clean.reserve(text.size());
  for (UChar c : text)
    if (c >= 32 && c != u'|' && c != 127) clean += c;
  return UToUtf8(clean);
}

}  // namespace

// ---- TVaqServer --------------------------------------------------------------------------------

bool TVaqServer::WasConnected() const {
  Lock lock(f_Lock);
  return f_WasConnected;
}
UStr TVaqServer::MainServerAddress() const {
  Lock lock(f_Lock);
  return f_MainServerAddress;
}
void TVaqServer::SetMainServerAddress(UView aAddress) {
  Lock lock(f_Lock);
  f_MainServerAddress.assign(aAddress);
}
int32_t TVaqServer::MainServerPort() const {
  Lock lock(f_Lock);
  return f_MainServerPort;
}
void TVaqServer::SetMainServerPort(int32_t aPort) {
  Lock lock(f_Lock);
  f_MainServerPort = aPort;
}
TVaqUseProxyFlag TVaqServer::MainServerUseProxy() const {
  Lock lock(f_Lock);
  return f_MainServerUseProxy;
}
void TVaqServer::SetMainServerUseProxy(TVaqUseProxyFlag aFlag) {
  Lock lock(f_Lock);
  f_MainServerUseProxy = aFlag;
}
UStr TVaqServer::BackupServerAddress() const {
  Lock lock(f_Lock);
  return f_BackupServerAddress;
}
int32_t TVaqServer::BackupServerPort() const {
  Lock lock(f_Lock);
  return f_BackupServerPort;
}
TVaqUseProxyFlag TVaqServer::BackupServerUseProxy() const {
  Lock lock(f_Lock);
  return f_BackupServerUseProxy;
}
void TVaqServer::SetBackupServerUseProxy(TVaqUseProxyFlag aFlag) {
  Lock lock(f_Lock);
  f_BackupServerUseProxy = aFlag;
}
UStr TVaqServer::NetworkName() const {
  Lock lock(f_Lock);
  return f_NetworkName;
}
void TVaqServer::SetNetworkName(UView aName) {
  Lock lock(f_Lock);
  f_NetworkName.assign(aName);
}
TKwaDateTime TVaqServer::LastDateTime() const {
  Lock lock(f_Lock);
  return f_LastDateTime;
}
UStr TVaqServer::ProtocolName() const {
  Lock lock(f_Lock);
  return f_ProtocolName;
}
void TVaqServer::SetProtocolName(UView aName) {
  Lock lock(f_Lock);
  f_ProtocolName.assign(aName);
}
void TVaqServer::GetBackupServer(UStr& aAddress, int32_t& aPort) const {
  Lock lock(f_Lock);
  aAddress = f_BackupServerAddress;
  aPort = f_BackupServerPort;
}

TVaqServerValues TVaqServer::Values() const {
  Lock lock(f_Lock);
  TVaqServerValues v;
  v.MainServerAddress = f_MainServerAddress;
  v.LMainServerAddress = f_LMainServerAddress;
  v.BackupServerAddress = f_BackupServerAddress;
  v.LBackupServerAddress = f_LBackupServerAddress;
  v.NetworkName = f_NetworkName;
  v.LNetworkName = f_LNetworkName;
  v.ProtocolName = f_ProtocolName;
  v.LProtocolName = f_LProtocolName;
  v.MainServerPort = f_MainServerPort;
  v.LMainServerPort = f_LMainServerPort;
  v.BackupServerPort = f_BackupServerPort;
  v.LBackupServerPort = f_LBackupServerPort;
  v.LastDateTime = f_LastDateTime;
  v.WasConnected = f_WasConnected;
  v.MainServerUseProxy = f_MainServerUseProxy;
  v.BackupServerUseProxy = f_BackupServerUseProxy;
  return v;
}

TVaqChangeBackupServerEvent TVaqServer::OnChangeBackupServer() const {
  Lock lock(f_Lock);
  return f_OnChangeBackupServer;
}
void TVaqServer::SetOnChangeBackupServer(TVaqChangeBackupServerEvent aHandler) {
  Lock lock(f_Lock);
  f_OnChangeBackupServer = std::move(aHandler);
}

void TVaqServer::SetBackupServer(UView aAddress, int32_t aPort) {
  // The atomic flag is read before the lock; in backup mode nothing changes and no handler fires.
  if (BackupMode.load()) return;
  UStr mainAddress;
  UStr backupAddress;
  int32_t backupPort = 0;
  int32_t mainPort = 0;
  TVaqChangeBackupServerEvent handler;
  {
    Lock lock(f_Lock);
    // Compared before the empty-or-zero rule below, so ("", 5) on an already cleared backup is not
    // equal, stores "" and 0 again and still fires the handler.
    if (aAddress == f_BackupServerAddress && aPort == f_BackupServerPort) return;
    if (!aAddress.empty() && aPort != 0) {
      f_BackupServerAddress.assign(aAddress);
      f_BackupServerPort = aPort;
    } else {
      f_BackupServerAddress.clear();
      f_BackupServerPort = 0;
    }
    // Everything the handler needs is copied under the lock, so it sees one consistent state even
    // if another thread changes the record afterwards.
    mainAddress = f_MainServerAddress;
    backupAddress = f_BackupServerAddress;
    backupPort = f_BackupServerPort;
    mainPort = f_MainServerPort;
    handler = f_OnChangeBackupServer;
  }
  // Runs without f_Lock; std::mutex is not recursive, so a handler that calls the getters would
  // deadlock if the lock were still held.
  if (handler) handler(mainAddress, backupAddress, backupPort, mainPort);
}

void TVaqServer::ConnectedSuccessfully(UView aNetworkName) {
  // The time is taken before the lock so the lock is held only for the copies.
  const TKwaDateTime now = NowLocalDateTime();
  {
    Lock lock(f_Lock);
    // The "L" values record what the list file writes: the addresses and names in use at this
    // successful connection.
    f_LMainServerAddress = f_MainServerAddress;
    f_LMainServerPort = f_MainServerPort;
    f_LBackupServerAddress = f_BackupServerAddress;
    f_LBackupServerPort = f_BackupServerPort;
    f_LNetworkName.assign(aNetworkName);
    f_NetworkName.assign(aNetworkName);
    f_LProtocolName = f_ProtocolName;
    f_WasConnected = true;
    f_LastDateTime = now;
  }
  // Outside the record's lock: the list takes its own lock and then reads the records.
  if (TVaqServerList* list = e_List.load()) list->SuccessfullConnected(this);
}

// ---- TVaqServerList: keys and dates ------------------------------------------------------------

std::string TVaqServerList::DateToText17(TKwaDateTime aValue) { return DateTimeToCompactMsA(aValue); }

// Every character is checked as a digit first, so num never sees a sign or a letter; whether the
// parts form a real date and time is left to TryEncodeDateTime.
bool TVaqServerList::TryText17ToDate(std::string_view aText, TKwaDateTime& aValue) {
  if (aText.size() != 17) return false;
  for (char c : aText)
    if (c < '0' || c > '9') return false;
  auto num = [&](size_t pos, size_t len) {
    int32_t v = 0;
    for (size_t i = pos; i < pos + len; ++i) v = v * 10 + (aText[i] - '0');
    return v;
  };
  TKwaDateTimeParts parts;
  parts.Year = num(0, 4);
  parts.Month = num(4, 2);
  parts.Day = num(6, 2);
  parts.Hour = num(8, 2);
  parts.Minute = num(10, 2);
  parts.Second = num(12, 2);
  parts.Milliseconds = num(14, 3);
  return TryEncodeDateTime(parts, aValue);
}

// Each digit d becomes 9 - d, so "00000000000000000" becomes "99999999999999999"; because every
// key has 17 digits, a later time gives a smaller key and sorts first.
std::string TVaqServerList::DateSortKey(TKwaDateTime aValue) {
  std::string key = DateToText17(aValue);
  for (char& c : key)
    if (c >= '0' && c <= '9') c = static_cast<char>('9' - (c - '0'));
  return key;
}

UStr TVaqServerList::AddressKey(UView aAddress) { return AsciiUpperCaseW(aAddress); }

// ---- TVaqServerList: life ----------------------------------------------------------------------

TVaqServerList::TVaqServerList(UView aFileName) : f_ListFileName(aFileName) {}

// Clearing resets the list reference of every record, including the caller's own, before the owned
// records are freed.
TVaqServerList::~TVaqServerList() {
  Lock lock(f_Crit);
  ClearLocked();
}

UStr TVaqServerList::ListFileName() const {
  Lock lock(f_Crit);
  return f_ListFileName;
}

void TVaqServerList::ClearLocked() {
  // Each record is reached through the by-date vector, which holds every member, so each one loses
  // its list reference before f_Owned frees the owned ones.
  for (const TByDate& e : f_ListByDateTime) e.Server->e_List.store(nullptr);
  f_ListByDateTime.clear();
  f_ListByAddress.clear();
  f_Owned.clear();
}

// Binary search that needs f_ListByAddress sorted by Key; it returns the insertion point, which is
// the match when aFound is true.
int32_t TVaqServerList::AddressIndexLocked(UView aKey, bool& aFound) const {
  auto it = std::lower_bound(f_ListByAddress.begin(), f_ListByAddress.end(), aKey,
                             [](const TByAddress& e, UView k) { return UView(e.Key) < k; });
  aFound = it != f_ListByAddress.end() && it->Key == aKey;
  return static_cast<int32_t>(it - f_ListByAddress.begin());
}

bool TVaqServerList::AddLocked(TVaqServer* aServer) {
  // Takes the record's lock while the list lock is held: list first, then record.
  // ConnectedSuccessfully releases its record lock before calling into the list, so the two never
  // wait on each other.
  UStr addressKey = AddressKey(aServer->MainServerAddress());
  bool found = false;
  const int32_t at = AddressIndexLocked(addressKey, found);
  if (found) return false;
  f_ListByAddress.insert(f_ListByAddress.begin() + at, TByAddress{std::move(addressKey), aServer});
  std::string dateKey = DateSortKey(aServer->LastDateTime());
  // After the entries with an equal key: among equal dates the order of addition is kept.
  auto pos = std::upper_bound(f_ListByDateTime.begin(), f_ListByDateTime.end(), dateKey,
                              [](const std::string& k, const TByDate& e) { return k < e.Key; });
  f_ListByDateTime.insert(pos, TByDate{std::move(dateKey), aServer});
  // The list reference is set only after both vectors hold the record.
  aServer->e_List.store(this);
  return true;
}

// All keys are recomputed, not just the one record's, since any record's date or main address may
// have changed since the last sort; stable_sort keeps the earlier order among equal keys.
void TVaqServerList::RebuildLocked() {
  for (TByDate& e : f_ListByDateTime) e.Key = DateSortKey(e.Server->LastDateTime());
  std::stable_sort(f_ListByDateTime.begin(), f_ListByDateTime.end(),
                   [](const TByDate& a, const TByDate& b) { return a.Key < b.Key; });
  // The address keys are rebuilt too, because SetMainServerAddress can change an address after the
  // record was added.
  for (TByAddress& e : f_ListByAddress) e.Key = AddressKey(e.Server->MainServerAddress());
  std::stable_sort(f_ListByAddress.begin(), f_ListByAddress.end(),
                   [](const TByAddress& a, const TByAddress& b) { return a.Key < b.Key; });
}

void TVaqServerList::RemoveLocked(TVaqServer* aServer) {
  // f_Owned is erased last: for an owned record that erase frees it, so its list reference must be
  // cleared first; a caller's record matches nothing there.
  std::erase_if(f_ListByDateTime, [&](const TByDate& e) { return e.Server == aServer; });
  std::erase_if(f_ListByAddress, [&](const TByAddress& e) { return e.Server == aServer; });
  aServer->e_List.store(nullptr);
  std::erase_if(f_Owned, [&](const std::unique_ptr<TVaqServer>& p) { return p.get() == aServer; });
}

// Linear search; the result is the by-date position.
int32_t TVaqServerList::IndexByServerLocked(const TVaqServer* aServer) const {
  for (size_t i = 0; i < f_ListByDateTime.size(); ++i)
    if (f_ListByDateTime[i].Server == aServer) return static_cast<int32_t>(i);
  return -1;
}

// ---- TVaqServerList: file ----------------------------------------------------------------------

void TVaqServerList::ReadListFromFile(UView aFileName) {
  // ListFileName takes the list lock only briefly; the file itself is read without the lock.
  const UStr fileName = aFileName.empty() ? ListFileName() : UStr(aFileName);
  std::vector<std::unique_ptr<TVaqServer>> read;
  try {
    TTextFile f;
    TextOpenReadBufOrRaise(f, fileName, kListReadBufferSize);
    std::string line;
    bool first = true;
    while (TextReadLineOrRaise(f, line)) {
      std::string_view rest(line);
      // The UTF-8 byte-order mark is looked for only on the first line.
      if (first && rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
      first = false;
      const char* start = rest.data();
      ptrdiff_t length = static_cast<ptrdiff_t>(rest.size());
      // The trimmed range serves only the comment check; the fields are split from the untrimmed
      // line, so a field keeps its surrounding blanks.
      TrimBufA(start, length);
      if (length == 0 || *start == '#' || *start == ';') continue;
      const std::vector<std::string_view> fields = SplitBar(rest);
      if (fields.size() < kListFieldCount) continue;
      auto server = std::make_unique<TVaqServer>();
      TVaqServer& s = *server;
      s.f_MainServerAddress = s.f_LMainServerAddress = Utf8ToU(fields[0]);
      s.f_MainServerPort = s.f_LMainServerPort = ParseListPort(fields[1]);
      s.f_BackupServerAddress = s.f_LBackupServerAddress = Utf8ToU(fields[2]);
      s.f_BackupServerPort = s.f_LBackupServerPort = ParseListPort(fields[3]);
      s.f_NetworkName = s.f_LNetworkName = Utf8ToU(fields[4]);
      TKwaDateTime date = 0;
      // The date is reset to 0 after a failed read so a partly written value is never kept.
      if (!TryText17ToDate(fields[5], date)) date = 0;
      s.f_LastDateTime = date;
      // fields[6] is reserved.
      s.f_ProtocolName = s.f_LProtocolName = Utf8ToU(fields[7]);
      // Entries from the file count as connected, so ExcludeNotConnected keeps them.
      s.f_WasConnected = true;
      read.push_back(std::move(server));
    }
    (void)f.Close();  // only read: everything is in memory already
  } catch (...) {
    // The lists are emptied together, so they never disagree about what the list holds.
    Lock lock(f_Crit);
    // The error also drops records added earlier, AddServer records included, and the records read
    // so far are freed with `read`.
    ClearLocked();
    throw;
  }
  // All records are added under one lock after the whole file is read, so other threads never see
  // part of a file; existing entries stay.
  Lock lock(f_Crit);
  for (auto& server : read) {
    if (AddLocked(server.get())) f_Owned.push_back(std::move(server));
    // A record of a duplicate main address is freed with `read`.
  }
}

void TVaqServerList::WriteListToFile() {
  // The text is built under the list lock, and the file is written after the lock is released.
  std::string content;
  UStr fileName;
  {
    Lock lock(f_Crit);
    fileName = f_ListFileName;
    if (fileName.empty()) return;
    for (const TByDate& e : f_ListByDateTime) {
      // Values copies each record under its own lock, nested inside the list lock.
      const TVaqServerValues v = e.Server->Values();
      content += FieldText(v.LMainServerAddress);
      content += '|';
      content += std::to_string(v.LMainServerPort);
      content += '|';
      content += FieldText(v.LBackupServerAddress);
      content += '|';
      content += std::to_string(v.LBackupServerPort);
      content += '|';
      content += FieldText(v.LNetworkName);
      content += '|';
      content += DateToText17(v.LastDateTime);
      // The empty reserved seventh field lies between these two bars.
      content += "||";
      content += FieldText(v.LProtocolName);
      content += kTextLineEnd;
    }
  }
  const UStr fullName = ExpandFileName(fileName);
  TFileRewriteProtector protector(fullName, ExtractFilePath(fullName));
  const UStr& tmpName = protector.TmpFileName();
  try {
    TTextFile f;
    TextCreateOrRaise(f, tmpName);
    TextWriteBufferOrRaise(f, content.data(), static_cast<ptrdiff_t>(content.size()));
    // The result of Close is checked too, since a write error can first show there.
    RaiseFileWriteError(f.Close(), tmpName);
  } catch (...) {
    // The failure raised again is the one reported; the partial file goes when it can.
    (void)DeleteFileNotify(tmpName);
    throw;
  }
  // Reached only after the temporary file was written and closed without error.
  protector.Update();
}

// ---- TVaqServerList: membership and lookups ----------------------------------------------------

void TVaqServerList::AddServer(TVaqServer* aServer) {
  // These checks run before the list lock; WasConnected takes the record's own lock.
  if (aServer == nullptr) throw EKwaBase(std::string_view("add server to list: server=NULL"));
  if (!aServer->WasConnected())
    throw EKwaBase(std::string_view("server was not successfully connected"));
  Lock lock(f_Crit);
  // Addresses are compared by their upper-cased key, so "abc" and "ABC" count as duplicates.
  if (!AddLocked(aServer)) throw EKwaBase(std::string_view("Duplicate string"));
}

void TVaqServerList::SuccessfullConnected(TVaqServer* aServer) {
  Lock lock(f_Crit);
  // Only membership is checked; then the whole list is re-sorted.
  if (aServer == nullptr || IndexByServerLocked(aServer) < 0)
    throw EKwaBase(std::string_view("server not found in list"));
  RebuildLocked();
}

int32_t TVaqServerList::Count() const {
  Lock lock(f_Crit);
  return static_cast<int32_t>(f_ListByDateTime.size());
}

TVaqServer* TVaqServerList::GetServer(int32_t aIndex) const {
  Lock lock(f_Crit);
  if (aIndex < 0 || static_cast<size_t>(aIndex) >= f_ListByDateTime.size()) return nullptr;
  return f_ListByDateTime[static_cast<size_t>(aIndex)].Server;
}

void TVaqServerList::ListToStrings(std::vector<std::pair<UStr, TVaqServer*>>& aStrings) const {
  Lock lock(f_Crit);
  aStrings.clear();
  // The current main address is listed, not the "L" value of the last connection.
  for (const TByDate& e : f_ListByDateTime) aStrings.emplace_back(e.Server->MainServerAddress(), e.Server);
}

int32_t TVaqServerList::IndexByAddress(UView aAddress) const {
  Lock lock(f_Crit);
  bool found = false;
  const int32_t at = AddressIndexLocked(AddressKey(aAddress), found);
  if (!found) return -1;
  // The by-address position is turned into the by-date index by a linear search.
  return IndexByServerLocked(f_ListByAddress[static_cast<size_t>(at)].Server);
}

TVaqServer* TVaqServerList::FindByAddress(UView aAddress) const {
  Lock lock(f_Crit);
  bool found = false;
  const int32_t at = AddressIndexLocked(AddressKey(aAddress), found);
  return found ? f_ListByAddress[static_cast<size_t>(at)].Server : nullptr;
}

int32_t TVaqServerList::IndexByServer(const TVaqServer* aServer) const {
  Lock lock(f_Crit);
  return IndexByServerLocked(aServer);
}

void TVaqServerList::ExcludeNotConnected() {
  Lock lock(f_Crit);
  // Records are collected first because RemoveLocked erases from the vector this loop walks.
  std::vector<TVaqServer*> gone;
  for (const TByDate& e : f_ListByDateTime)
    if (!e.Server->WasConnected()) gone.push_back(e.Server);
  for (TVaqServer* s : gone) RemoveLocked(s);
}
