// Server records of a Vaq network and the server list file.
//
// `TVaqServer` describes the servers of one network: its main server and its backup server with
// their ports and proxy use, the network and protocol names, and the values of the last
// successful connection (the "L" values). The run driver creates one from the configuration and
// the backup-server file and hands it to the manager; the protocol thread updates the backup
// server that the main server announces and records successful connections; the main-server
// checker reads the addresses from its own thread. Every value is therefore guarded by the
// record's lock (texts are handed out as copies), and Values() gives a consistent copy of all of
// them at once.
//
// `TVaqServerList` keeps such records, sorted by the time of their last connection (newest
// first), and reads and writes them as a file. The running client itself creates no list.
//
// Server list file (UTF-8 text; a UTF-8 byte-order mark at the start of the first line is
// skipped): lines that are empty after trimming or begin with "#" or ";" (after leading blanks)
// are comments; an entry line has at least eight fields separated by "|":
//   main address | main port | backup address | backup port | network name |
//   date-time of the last connection (17 digits YYYYMMDDhhmmsszzz) | (reserved, empty) |
//   protocol name
// A port that is not a number in 1..65535 reads as 0, a date-time that is not 17 digits of a
// valid date and time as date 0. Lines with fewer fields and entries whose main address is
// already in the list are skipped. Written lines have exactly these eight fields and end with the
// platform's line end.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/datetime.hpp"
#include "base/types.hpp"
#include "vaq/enums.hpp"

class TVaqServerList;

// Fired when the backup server changes: main address, new backup address, new backup port, main
// port.
using TVaqChangeBackupServerEvent =
    std::function<void(const UStr& aMainAddress, const UStr& aBackupAddress,
                       int32_t aBackupPort, int32_t aMainPort)>;

// A copy of every value of a server record, taken under one lock.
struct TVaqServerValues {
  UStr MainServerAddress;
  UStr LMainServerAddress;
  UStr BackupServerAddress;
  UStr LBackupServerAddress;
  UStr NetworkName;
  UStr LNetworkName;
  UStr ProtocolName;
  UStr LProtocolName;
  int32_t MainServerPort = 0;
  int32_t LMainServerPort = 0;
  int32_t BackupServerPort = 0;
  int32_t LBackupServerPort = 0;
  TKwaDateTime LastDateTime = 0;
  bool WasConnected = false;
  TVaqUseProxyFlag MainServerUseProxy = fupf_DEFAULT;
  TVaqUseProxyFlag BackupServerUseProxy = fupf_DEFAULT;
};

class TVaqServer {
 public:
  // Empty addresses and names, ports 0, no list.
  TVaqServer() = default;
  ~TVaqServer() = default;
  TVaqServer(const TVaqServer&) = delete;
  TVaqServer& operator=(const TVaqServer&) = delete;

  bool WasConnected() const;
  UStr MainServerAddress() const;
  void SetMainServerAddress(UView aAddress);
  int32_t MainServerPort() const;
  void SetMainServerPort(int32_t aPort);
  TVaqUseProxyFlag MainServerUseProxy() const;
  void SetMainServerUseProxy(TVaqUseProxyFlag aFlag);
  UStr BackupServerAddress() const;
  int32_t BackupServerPort() const;
  TVaqUseProxyFlag BackupServerUseProxy() const;
  void SetBackupServerUseProxy(TVaqUseProxyFlag aFlag);
  UStr NetworkName() const;
  void SetNetworkName(UView aName);
  TKwaDateTime LastDateTime() const;
  UStr ProtocolName() const;
  void SetProtocolName(UView aName);
  // Read the backup address and port as one pair (a concurrent change never mixes them).
  void GetBackupServer(UStr& aAddress, int32_t& aPort) const;
  TVaqServerValues Values() const;

  // The handler is called in the thread that changes the backup server, outside the record's
  // lock (it may read the record).
  TVaqChangeBackupServerEvent OnChangeBackupServer() const;
  void SetOnChangeBackupServer(TVaqChangeBackupServerEvent aHandler);

  // The client works in backup mode: backup announcements are not taken.
  std::atomic<bool> BackupMode{false};

  // Ignored while BackupMode is set, or when address and port both equal the current backup
  // server. Otherwise a non-empty address with a non-zero port becomes the backup server and
  // anything else clears it (empty address, port 0); then OnChangeBackupServer fires with the
  // main address, the new backup address and port, and the main port.
  void SetBackupServer(UView aAddress, int32_t aPort);

  // Copies main and backup address and port into the "L" values, sets both network names to
  // aNetworkName, copies the protocol name into its "L" value, marks the record connected with
  // the current time, and then tells its list (TVaqServerList::SuccessfullConnected).
  void ConnectedSuccessfully(UView aNetworkName);

  // The list that holds the record, or none.
  TVaqServerList* List() const noexcept { return e_List.load(); }

 private:
  friend class TVaqServerList;

  std::atomic<TVaqServerList*> e_List{nullptr};
  mutable std::mutex f_Lock;
  UStr f_MainServerAddress;
  UStr f_LMainServerAddress;
  UStr f_BackupServerAddress;
  UStr f_LBackupServerAddress;
  UStr f_NetworkName;
  UStr f_LNetworkName;
  UStr f_ProtocolName;
  UStr f_LProtocolName;
  int32_t f_MainServerPort = 0;
  int32_t f_LMainServerPort = 0;
  int32_t f_BackupServerPort = 0;
  int32_t f_LBackupServerPort = 0;
  TKwaDateTime f_LastDateTime = 0;
  bool f_WasConnected = false;
  TVaqChangeBackupServerEvent f_OnChangeBackupServer;
  TVaqUseProxyFlag f_MainServerUseProxy = fupf_DEFAULT;
  TVaqUseProxyFlag f_BackupServerUseProxy = fupf_DEFAULT;
};

// Main addresses are compared with ASCII letters taken without case (host names are not
// case-sensitive); other characters must match exactly.
//
// Ownership: the records that ReadListFromFile creates belong to the list and are freed with it
// (or when they leave it); records added with AddServer stay the caller's, must outlive their
// membership, and are released (their list reference cleared) when the list is freed.
//
// Every operation holds the list's lock, so a record's SuccessfullConnected from the protocol
// thread may meet the owner's reads. Pointers handed out stay valid while the record is in the
// list.
class TVaqServerList {
 public:
  explicit TVaqServerList(UView aFileName);
  ~TVaqServerList();
  TVaqServerList(const TVaqServerList&) = delete;
  TVaqServerList& operator=(const TVaqServerList&) = delete;

  UStr ListFileName() const;

  // Reads the file (aFileName, or the list's own file when empty) with a 4096-byte buffer and
  // adds one connected record per valid entry (the values and their "L" copies both set). An
  // error empties the list and is raised again.
  void ReadListFromFile(UView aFileName = {});
  // With a file name set: writes every record in by-date order (the values of its last
  // successful connection) to the temporary file of a TFileRewriteProtector, which then replaces
  // the file. A failed write deletes the temporary file and is raised again. Characters that
  // would break the line format ("|" and control characters) are left out of the texts.
  void WriteListToFile();

  // Raises EKwaBase "add server to list: server=NULL" for none, "server was not successfully
  // connected" unless it was, and "Duplicate string" when its main address is in the list
  // already. Otherwise adds it and sets its list.
  void AddServer(TVaqServer* aServer);
  // Re-sorts the lists with the record's new date; raises "server not found in list" when the
  // record is not in the list.
  void SuccessfullConnected(TVaqServer* aServer);

  int32_t Count() const;
  // In by-date order (newest first); none for an index out of range.
  TVaqServer* GetServer(int32_t aIndex) const;
  TVaqServer* Servers(int32_t aIndex) const { return GetServer(aIndex); }
  // The main addresses with their records in by-date order; the vector is cleared first.
  void ListToStrings(std::vector<std::pair<UStr, TVaqServer*>>& aStrings) const;
  // By-date index or -1.
  int32_t IndexByAddress(UView aAddress) const;
  TVaqServer* FindByAddress(UView aAddress) const;
  int32_t IndexByServer(const TVaqServer* aServer) const;
  // Removes every record that was never connected (every entry is examined).
  void ExcludeNotConnected();

  // The by-date sort key: the 17-digit date-time text with every digit d replaced by 9 - d, so
  // that ascending text order runs from the newest to the oldest connection.
  static std::string DateSortKey(TKwaDateTime aValue);
  // The 17-digit form YYYYMMDDhhmmsszzz and its strict reading (false for anything but 17 digits
  // of a valid date and time).
  static std::string DateToText17(TKwaDateTime aValue);
  [[nodiscard]] static bool TryText17ToDate(std::string_view aText, TKwaDateTime& aValue);

 private:
  struct TByDate {
    std::string Key;
    TVaqServer* Server;
  };
  struct TByAddress {
    UStr Key;
    TVaqServer* Server;
  };

  static UStr AddressKey(UView aAddress);
  // All below expect the lock to be held.
  [[nodiscard]]
  bool AddLocked(TVaqServer* aServer);  // false: main address present
  void RebuildLocked();
  void RemoveLocked(TVaqServer* aServer);
  void ClearLocked();
  int32_t IndexByServerLocked(const TVaqServer* aServer) const;
  int32_t AddressIndexLocked(UView aKey, bool& aFound) const;

  mutable std::mutex f_Crit;
  UStr f_ListFileName;
  std::vector<TByAddress> f_ListByAddress;
  std::vector<TByDate> f_ListByDateTime;
  std::vector<std::unique_ptr<TVaqServer>> f_Owned;
};
