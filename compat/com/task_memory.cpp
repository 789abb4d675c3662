/*
 * Backs the COM task allocator with the C heap. The three CoTaskMem functions call malloc, realloc
 * and free, and CoGetMalloc hands out one process-wide IMalloc that forwards to them, so a block
 * obtained one way can be released the other way.
 */
#include <malloc.h>

#include <cstdlib>

#include "compat/com/runtime.h"

// malloc(0) may return null, which a caller would take for lack of memory, so an empty request
// still gets one byte.
LPVOID CoTaskMemAlloc(SIZE_T cb) { return std::malloc(cb ? cb : 1); }

// On failure realloc returns null and leaves the old block allocated, so the caller must keep pv
// until it has checked the result.
LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb) { return std::realloc(pv, cb ? cb : 1); }

void CoTaskMemFree(LPVOID pv) { std::free(pv); }

namespace {

class TaskAllocator final : public IMalloc {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMalloc) {
      *ppv = static_cast<IMalloc*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // One allocator for the whole process, never destroyed.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  void* Alloc(SIZE_T cb) override { return CoTaskMemAlloc(cb); }
  void* Realloc(void* pv, SIZE_T cb) override { return CoTaskMemRealloc(pv, cb); }
  void Free(void* pv) override { CoTaskMemFree(pv); }
  // This can be more than was asked for, as the heap rounds sizes up.
  SIZE_T GetSize(void* pv) override { return pv ? malloc_usable_size(pv) : SIZE_T(-1); }
  int DidAlloc(void*) override { return -1; }
  void HeapMinimize() override {}
};

}  // namespace

HRESULT CoGetMalloc(DWORD dwMemContext, LPMALLOC* ppMalloc) {
  if (!ppMalloc) return E_INVALIDARG;
  *ppMalloc = nullptr;
  if (dwMemContext != MEMCTX_TASK) return E_INVALIDARG;
  // Built on the first valid request; the language makes that initialisation thread-safe.
  static TaskAllocator allocator;
  *ppMalloc = &allocator;
  return S_OK;
}
