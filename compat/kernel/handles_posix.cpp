#include <array>
#include <atomic>
#include <mutex>
#include <unordered_map>

#include "compat/kernel/handles.h"
#include "compat/kernel/kernel_internal.h"

namespace compat::kernel_detail {

namespace {

// Split by handle value, each part with its own lock: threads that each read their own file
// look their handles up without waiting on one another.
constexpr size_t kShards = 64;

struct Shard {
  std::mutex lock;
  std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
};

struct alignas(64) PaddedShard : Shard {};

struct HandleTable {
  std::array<PaddedShard, kShards> shards;
  // Values are never reused, so a stale handle cannot reach a newer object.
  std::atomic<uintptr_t> next{4};

  Shard& For(uintptr_t value) { return shards[(value >> 2) % kShards]; }
};

HandleTable& Table() {
  static auto* table = new HandleTable;  // outlives every static that may close a handle
  return *table;
}

}  // namespace

HANDLE AddHandle(std::shared_ptr<KernelObject> object) {
  auto& t = Table();
  const uintptr_t value = t.next.fetch_add(4, std::memory_order_relaxed);
  Shard& shard = t.For(value);
  std::lock_guard hold(shard.lock);
  shard.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> FindHandle(HANDLE handle) {
  const auto value = reinterpret_cast<uintptr_t>(handle);
  Shard& shard = Table().For(value);
  std::lock_guard hold(shard.lock);
  auto it = shard.objects.find(value);
  return it == shard.objects.end() ? nullptr : it->second;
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
    const auto value = reinterpret_cast<uintptr_t>(object);
    Shard& shard = Table().For(value);
    std::lock_guard hold(shard.lock);
    auto it = shard.objects.find(value);
    if (it == shard.objects.end()) return Fail(ERROR_INVALID_HANDLE);
    closing = std::move(it->second);
    shard.objects.erase(it);
  }
  // The object is destroyed here, outside the table's lock, unless someone still uses it.
  return TRUE;
}

HANDLE GetCurrentProcess() { return INVALID_HANDLE_VALUE; }
