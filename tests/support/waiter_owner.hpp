// An owner of a socket object that waits for it on a waiter of its own, as the program's
// connections do: the socket's wait hooks go to the waiter, and Drive runs the owner's loop of an
// asynchronous connect.
#pragma once

#include <cstdint>
#include <memory>

#include "base/blocksock.hpp"
#include "base/waiter.hpp"

namespace testsupport {

class TWaiterOwner {
 public:
  TWaiterOwner();
  ~TWaiterOwner();
  TWaiterOwner(const TWaiterOwner&) = delete;
  TWaiterOwner& operator=(const TWaiterOwner&) = delete;

  TWaiter2Base& Waiter() { return *fWaiter; }
  PWaiter2Resource Resource() const { return fResource; }
  // The waits made so far.
  int Waits = 0;

  // Registers each new handle of the socket with the waiter and routes its waits here.
  void Attach(TBlockSocket& s);
  // One wait with the given flags; 0 when ready, else the socket code of the outcome.
  int32_t Wait(uint8_t flags, uint32_t timeout);
  // Start, wait on the waiter for what the socket asks, process or check the time, until done.
  TSocketAsyncResult Drive(TTCPBlockSocket& s, UView ip, UView port);

 private:
  std::unique_ptr<TWaiter2Base> fWaiter;
  PWaiter2Resource fResource = nullptr;
};

}  // namespace testsupport
