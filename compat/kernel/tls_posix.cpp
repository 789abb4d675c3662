/*
 * Maps thread-local slots onto pthread keys, the slot index being the key itself. The flags in
 * g_allocated are shared by all threads and let the calls refuse an index that TlsAlloc did not
 * give out or that was freed.
 */
#include <pthread.h>

#include <atomic>

#include "compat/kernel/kernel_internal.h"
#include "compat/kernel/tls.h"

namespace {

// The system's keys are small numbers; a key's value starts out null in every thread,
// including after a freed key is handed out again.
constexpr unsigned kMaxKeys = PTHREAD_KEYS_MAX;
std::atomic<bool> g_allocated[kMaxKeys];

bool IsAllocated(DWORD index) {
  return index < kMaxKeys && g_allocated[index].load(std::memory_order_acquire);
}

}  // namespace

DWORD TlsAlloc() {
  pthread_key_t key;
  // No destructor is registered, so whatever a slot points to is not freed when a thread ends.
  if (pthread_key_create(&key, nullptr) != 0) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return TLS_OUT_OF_INDEXES;
  }
  if (key >= kMaxKeys) {
    pthread_key_delete(key);
    SetLastError(ERROR_NO_MORE_ITEMS);
    return TLS_OUT_OF_INDEXES;
  }
  g_allocated[key].store(true, std::memory_order_release);
  return static_cast<DWORD>(key);
}

LPVOID TlsGetValue(DWORD index) {
  if (!IsAllocated(index)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return pthread_getspecific(static_cast<pthread_key_t>(index));
}

BOOL TlsSetValue(DWORD index, LPVOID value) {
  if (!IsAllocated(index)) return compat::kernel_detail::Fail(ERROR_INVALID_PARAMETER);
  if (pthread_setspecific(static_cast<pthread_key_t>(index), value) != 0)
    return compat::kernel_detail::Fail(ERROR_NOT_ENOUGH_MEMORY);
  return TRUE;
}

BOOL TlsFree(DWORD index) {
  if (!IsAllocated(index)) return compat::kernel_detail::Fail(ERROR_INVALID_PARAMETER);
  // The flag is cleared before the key is deleted. In the other order, another thread could be
  // given the same key by TlsAlloc and have its new flag wiped.
  g_allocated[index].store(false, std::memory_order_release);
  pthread_key_delete(static_cast<pthread_key_t>(index));
  return TRUE;
}
