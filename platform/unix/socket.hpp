// The unix socket binding: the socket calls, name resolution and socket utilities declared in
// base/sockstart.hpp are implemented here over the system's socket calls, getaddrinfo and
// gethostbyname_r. This header adds what only the unix build has.
//
// Linux notes: every descriptor is close-on-exec; every send passes MSG_NOSIGNAL; accepted
// sockets are made non-blocking explicitly, because Linux does not inherit O_NONBLOCK from the
// listening socket. Error codes are errno values by name; the only other codes are
// kSockErrHostNotFound (-7), the result of every failed name resolution, and the artificial
// codes of the socket library.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/sockstart.hpp"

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
int SetNonBlocking(int fd);
