// Inter-thread queues of the Vaq layer: thin typed descendants of the thread-safe FIFO.
//
// TVaqClientListQueue carries client-list snapshots from the manager to whoever reads the newest
// list; TVaqCLICheckerQueue carries the requests of the main-server checker. Both are unbounded.
// The pusher gives the element up on push, the puller owns it after pull, and an element that the
// queue drops itself (Clear, Skip, destruction) is disposed of by the queue.
//
// The queue of manager records, TVaqCLIManagerQueue, lives with the record it carries
// (client/mngr_queue.hpp).
#pragma once

#include <array>
#include <cstdint>

#include "base/fifo.hpp"
#include "vaq/queueflat.hpp"

// Client-list snapshots, each held by one counted reference; the arrays are never changed after
// they were pushed, so no copy is made.
class TVaqClientListQueue : public TFifoThreadSafe {
 public:
  explicit TVaqClientListQueue(int32_t aBlockCapacity) : TFifoThreadSafe(aBlockCapacity) {}
  ~TVaqClientListQueue() override;

  // Pushes a new reference to the list.
  void PushData(const TVaqClientsArrayRef& aClients);
  // The oldest snapshot; false (rClients untouched) when empty.
  bool PullData(TVaqClientsArrayRef& rClients);
  // Pulls until the queue is empty and keeps only the newest snapshot; the older ones are
  // released unread. rClients is left unchanged when the queue was empty.
  void PullLastData(TVaqClientsArrayRef& rClients);

 protected:
  void DeleteData(void* aData) override;
};

// A request of the main-server checker: the first byte is 0 check main, 1 check both, 2 stop; the
// second byte is not read.
using TVaqCheckerRequest = std::array<uint8_t, 2>;

class TVaqCLICheckerQueue : public TFifoThreadSafe {
 public:
  explicit TVaqCLICheckerQueue(int32_t aBlockCapacity) : TFifoThreadSafe(aBlockCapacity) {}
  ~TVaqCLICheckerQueue() override;

  void PushData(const TVaqCheckerRequest& aRequest);
  // The oldest request; false (rRequest untouched) when empty.
  bool PullData(TVaqCheckerRequest& rRequest);

 protected:
  void DeleteData(void* aData) override;
};
