// The unix socket binding: the socket calls, name resolution and socket utilities declared in
// base/sockstart.hpp are implemented here over the system's socket calls, getaddrinfo and
// gethostbyname_r. This header adds what only the unix build has: select with the system's
// descriptor set, the host entry, descriptor helpers, and the translation between the library's
// names and addresses and the system's.
//
// Linux notes: every descriptor is close-on-exec; every send passes MSG_NOSIGNAL; accepted
// sockets are made non-blocking explicitly, because Linux does not inherit O_NONBLOCK from the
// listening socket. Error codes are errno values by name; the only other codes are
// kSockErrHostNotFound (-7), the result of every failed name resolution, and the artificial
// codes of the socket library.
#pragma once

#include <sys/select.h>
#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/sockstart.hpp"

// ---- select -----------------------------------------------------------------------------------

// The system's descriptor set for select.
using TFDSet = fd_set;

[[nodiscard]]
int SockSelect(int count, TFDSet* readSet, TFDSet* writeSet, TFDSet* exceptSet, timeval* timeout);
// Sets the descriptor's bit; a descriptor beyond the set's size is ignored.
void FdSetAdd(TSocket s, TFDSet& set);
void FdSetClear(TFDSet& set);

// ---- The library's names in the system's terms --------------------------------------------------
// Each gives -1 (or false) for a name that the system has no value for.

int SysAddrFamily(TSockAddrFamily family);
int SysSockType(TSockType type);
int SysProtocol(TSockProtocol protocol);
int SysShutdownMode(TSockShutdownMode how);
// The system's flags of kSockMsg... bits; -1 when a bit has no meaning here.
int SysMsgFlags(int flags);
// The system's level and option of an option of the library; false when the name does not belong
// to the level.
[[nodiscard]] bool SysSockOpt(TSockOptLevel level, TSockOptName name, int& sysLevel, int& sysName);
// The library's family of a system family (saf_Other for one it does not name).
TSockAddrFamily AddrFamilyOfSys(int sysFamily);

// An address in the system's layout copied into a TVarSin (zeroed first; cut at its size), and
// back into a system buffer; the result is the address length (SinAddrLength).
void SinFromSys(TVarSin& addr, const sockaddr* sa, socklen_t length);
socklen_t SinToSys(const TVarSin& addr, sockaddr_storage& sa);

// ---- Host entries and descriptors -------------------------------------------------------------

// A host's entry as the resolver gives it: name, alias names and IPv4 addresses (32-bit values in
// network order).
class TKWAHostEntry {
 public:
  std::string Name;
  std::vector<std::string> Aliases;
  std::vector<uint32_t> Addresses;
};

// The entry of a name (through the reentrant gethostbyname_r), or none when the lookup fails.
std::unique_ptr<TKWAHostEntry> ResolveHost(const std::string& name);

// A plain close when fd is not -1, then -1.
void CloseIfOpen(int& fd);
// Adds O_NONBLOCK to the descriptor's flags; 0 or the error number.
[[nodiscard]] int SetNonBlocking(int fd);
