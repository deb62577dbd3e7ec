/*
 * Routes a socket's blocking waits to a waiter owned here with a single registered resource:
 * Attach hooks handle creation and the read, write and connect waits; Wait arms the resource for
 * one wait and disarms it after; Drive loops an asynchronous connect through Wait until the socket
 * stops asking to wait.
 */
#include "support/waiter_owner.hpp"

#include <cerrno>

#include "base/tick.hpp"

namespace testsupport {

TWaiterOwner::TWaiterOwner() : fWaiter(CreateWaiter2Socket(1)) {}

TWaiterOwner::~TWaiterOwner() {
  if (fResource != nullptr) fWaiter->UnregisterResource(fResource);
}

void TWaiterOwner::Attach(TBlockSocket& s) {
  s.SetOnExtSocketCreated([this](TBlockSocket&, TSocket h) {
    // A new handle drops the earlier registration, so only the latest handle is watched.
    if (fResource != nullptr) fWaiter->UnregisterResource(fResource);
    fResource = fWaiter->RegisterResource(this, h);
  });
  auto hook = [this](uint8_t flags) {
    return [this, flags](TBlockSocket&, uint32_t timeout, int32_t& err) {
      err = Wait(flags, timeout);
      return err == 0;
    };
  };
  s.SetOnExtCanRead(hook(kWaitFlagRead));
  s.SetOnExtCanWrite(hook(kWaitFlagWrite));
  s.SetOnExtCanConnect(hook(kWaitFlagConnect));
}

int32_t TWaiterOwner::Wait(uint8_t flags, uint32_t timeout) {
  ++Waits;
  fWaiter->SetWaitMode(fResource, flags);
  TWaiter2WaitParams p;
  // A finite timeout above kWaitMaxTimeout is capped to it; kWaitInfinite passes unchanged.
  p.w2wp_TimeoutTicks =
      timeout == kWaitInfinite || timeout <= kWaitMaxTimeout ? timeout : kWaitMaxTimeout;
  const TWaiterResult r = fWaiter->WaitForHandler(p);
  // Clearing the mode keeps the resource unarmed between waits.
  fWaiter->SetWaitMode(fResource, kWaitFlagNone);
  switch (r) {
    case wr_Descriptor: return 0;
    case wr_Timeout: return ETIMEDOUT;
    case wr_Interrupt: return EINTR;
    default: return fWaiter->LastWaitErrorCode();
  }
}

TSocketAsyncResult TWaiterOwner::Drive(TTCPBlockSocket& s, UView ip, UView port) {
  TSocketAsyncResult r = s.ConnectAsyncStart(ip, port);
  while (r == sar_Wait) {
    if (Wait(s.ConnectAsyncWaitFlags(), s.ConnectAsyncWaitTicks()) == 0) {
      r = s.ConnectAsyncProcessForNow();
    } else {
      // When the wait did not report ready, the socket checks its own deadline against the current
      // tick instead of processing.
      r = s.ConnectAsyncCheckTimeForTick(GetTick());
    }
  }
  return r;
}

}  // namespace testsupport
