// Inter-thread queues of the Vaq layer: thread-safe FIFOs that own what they carry.
//
// TVaqClientListQueue carries client-list snapshots from the manager to whoever reads the newest
// list; TVaqCLICheckerQueue carries the requests of the main-server checker. Both are unbounded.
// The pusher gives the element up on push, the puller owns it after pull, and an element that the
// queue drops itself (Clear, Skip, KeepLast, destruction) is disposed of by the queue.
//
// The queue of manager records, TVaqCLIManagerQueue, lives with the record it carries
// (client/mngr_queue.hpp).
#pragma once

#include <array>
#include <cstdint>

#include "base/fifo.hpp"
#include "vaq/queueflat.hpp"

// Client-list snapshots, each held by one counted reference; the arrays are never changed after
// they were pushed, so no copy is made: a push takes a new reference, a pull hands it over.
class TVaqClientListQueue : public TFifoValue<TVaqClientsArrayRef> {
 public:
  using TFifoValue::TFifoValue;

  // Pulls until the queue is empty and keeps only the newest snapshot; the older ones are
  // released unread. rClients is left unchanged when the queue was empty.
  void PullLastData(TVaqClientsArrayRef& rClients);
};

// A request of the main-server checker: the first byte is 0 check main, 1 check both, 2 stop; the
// second byte is not read.
using TVaqCheckerRequest = std::array<uint8_t, 2>;

// Requests of the main-server checker, each allocated on its own.
using TVaqCLICheckerQueue = TFifoValue<TVaqCheckerRequest>;
