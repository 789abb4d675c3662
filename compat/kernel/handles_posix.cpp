#include <mutex>
#include <unordered_map>

#include "compat/kernel/handles.h"
#include "compat/kernel/kernel_internal.h"

namespace compat::kernel_detail {

namespace {

struct HandleTable {
  std::mutex lock;
  std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
  // Values are never reused, so a stale handle cannot reach a newer object.
  uintptr_t next = 4;
};

HandleTable& Table() {
  static auto* table = new HandleTable;  // outlives every static that may close a handle
  return *table;
}

}  // namespace

HANDLE AddHandle(std::shared_ptr<KernelObject> object) {
  auto& t = Table();
  std::lock_guard hold(t.lock);
  uintptr_t value = t.next;
  t.next += 4;
  t.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> FindHandle(HANDLE handle) {
  auto& t = Table();
  std::lock_guard hold(t.lock);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  return it == t.objects.end() ? nullptr : it->second;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace compat::kernel_detail

using namespace compat::kernel_detail;

BOOL CloseHandle(HANDLE object) {
  if (object == GetCurrentProcess()) return TRUE;
  std::shared_ptr<KernelObject> closing;
  {
    auto& t = Table();
    std::lock_guard hold(t.lock);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(object));
    if (it == t.objects.end()) return Fail(ERROR_INVALID_HANDLE);
    closing = std::move(it->second);
    t.objects.erase(it);
  }
  // The object is destroyed here, outside the table's lock, unless someone still uses it.
  return TRUE;
}

HANDLE GetCurrentProcess() { return INVALID_HANDLE_VALUE; }
