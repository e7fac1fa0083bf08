/*
 * Keeps live transfers as borrowed pointers in a vector behind one mutex, in a registry created on
 * first use and never freed; each call takes the lock, and stopping calls StopTransfer on the
 * entry at a position.
 */
#include "transfer/TransferRegistry.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

struct Registry {
  std::mutex lock;  // guards list, and is held while an entry is asked to stop
  std::vector<ITransferStop*> list;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // never destroyed: used from destructors at exit
  return *registry;
}

}  // namespace

void RegisterTransfer(ITransferStop* pcTransfer) {
  if (pcTransfer == nullptr) return;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.list.push_back(pcTransfer);
}

void UnregisterTransfer(ITransferStop* pcTransfer) {
  if (pcTransfer == nullptr) return;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = std::find(r.list.begin(), r.list.end(), pcTransfer);
  // Only the first match is erased, and later entries move down one, so an index taken earlier may
  // then name another transfer.
  if (it != r.list.end()) r.list.erase(it);
}

bool StopRegisteredTransfer(u32 dwIndex) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  if (dwIndex >= r.list.size()) return false;
  r.list[dwIndex]->StopTransfer();
  return true;
}

u32 RegisteredTransferCount() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  return static_cast<u32>(r.list.size());
}
