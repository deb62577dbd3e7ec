/*
 * Drains the client-list queue so that its reader gets only the newest snapshot.
 */
#include "vaq/queues.hpp"

#include <utility>

void TVaqClientListQueue::PullLastData(TVaqClientsArrayRef& rClients) {
  TVaqClientsArrayRef newest;
  bool any = false;
  while (PullData(newest)) any = true;
  if (any) rClients = std::move(newest);
}
