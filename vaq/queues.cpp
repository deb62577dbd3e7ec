#include "vaq/queues.hpp"

#include <memory>
#include <utility>

// ---- TVaqClientListQueue ------------------------------------------------------------------------

// Each element is a heap cell holding one reference; the cell is freed with the element.

TVaqClientListQueue::~TVaqClientListQueue() { Clear(); }

void TVaqClientListQueue::PushData(const TVaqClientsArrayRef& aClients) {
  auto cell = std::make_unique<TVaqClientsArrayRef>(aClients);
  TFifoThreadSafe::PushData(cell.get());
  cell.release();
}

bool TVaqClientListQueue::PullData(TVaqClientsArrayRef& rClients) {
  void* data;
  if (!TFifoThreadSafe::PullData(data)) return false;
  std::unique_ptr<TVaqClientsArrayRef> cell(static_cast<TVaqClientsArrayRef*>(data));
  rClients = std::move(*cell);
  return true;
}

void TVaqClientListQueue::PullLastData(TVaqClientsArrayRef& rClients) {
  TVaqClientsArrayRef newest;
  bool any = false;
  while (PullData(newest)) any = true;
  if (any) rClients = std::move(newest);
}

void TVaqClientListQueue::DeleteData(void* aData) {
  delete static_cast<TVaqClientsArrayRef*>(aData);
}

// ---- TVaqCLICheckerQueue ------------------------------------------------------------------------

TVaqCLICheckerQueue::~TVaqCLICheckerQueue() { Clear(); }

void TVaqCLICheckerQueue::PushData(const TVaqCheckerRequest& aRequest) {
  auto cell = std::make_unique<TVaqCheckerRequest>(aRequest);
  TFifoThreadSafe::PushData(cell.get());
  cell.release();
}

bool TVaqCLICheckerQueue::PullData(TVaqCheckerRequest& rRequest) {
  void* data;
  if (!TFifoThreadSafe::PullData(data)) return false;
  std::unique_ptr<TVaqCheckerRequest> cell(static_cast<TVaqCheckerRequest*>(data));
  rRequest = *cell;
  return true;
}

void TVaqCLICheckerQueue::DeleteData(void* aData) {
  delete static_cast<TVaqCheckerRequest*>(aData);
}
