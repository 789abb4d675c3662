/*
 * Provides the error object and the per-thread slot that carries it from a failing method to its
 * caller. A method creates an object, fills it through ICreateErrorInfo, queries it for IErrorInfo
 * and stores it with SetErrorInfo. GetErrorInfo then moves it out of the slot, so it can be
 * fetched once. The object counts its references and guards its fields with a mutex, while the
 * slot needs no lock because each thread sees its own.
 */
#include "compat/com/error_info.h"

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <new>
#include <optional>
#include <string>

#include "compat/com/bstr.h"

namespace {

class ErrorObject final : public IErrorInfo, public ICreateErrorInfo {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // Both bases derive from IUnknown, so one of them must always answer for it; COM compares
    // IUnknown pointers to tell whether two interfaces are the same object.
    if (riid == IID_IUnknown || riid == IID_IErrorInfo) {
      *ppv = static_cast<IErrorInfo*>(this);
    } else if (riid == IID_ICreateErrorInfo) {
      *ppv = static_cast<ICreateErrorInfo*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The count is kept in a local because the object may be gone by the return.
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  HRESULT GetGUID(GUID* pGUID) override {
    if (!pGUID) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    *pGUID = guid_;
    return S_OK;
  }
  HRESULT GetSource(BSTR* p) override { return Get(source_, p); }
  HRESULT GetDescription(BSTR* p) override { return Get(description_, p); }
  HRESULT GetHelpFile(BSTR* p) override { return Get(helpFile_, p); }
  HRESULT GetHelpContext(DWORD* p) override {
    if (!p) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    *p = helpContext_;
    return S_OK;
  }

  HRESULT SetGUID(REFGUID rguid) override {
    std::lock_guard lock(mutex_);
    guid_ = rguid;
    return S_OK;
  }
  HRESULT SetSource(LPOLESTR s) override { return Set(source_, s); }
  HRESULT SetDescription(LPOLESTR s) override { return Set(description_, s); }
  HRESULT SetHelpFile(LPOLESTR s) override { return Set(helpFile_, s); }
  HRESULT SetHelpContext(DWORD ctx) override {
    std::lock_guard lock(mutex_);
    helpContext_ = ctx;
    return S_OK;
  }

 private:
  // Private, so that the object can be destroyed through Release alone.
  ~ErrorObject() = default;

  // An unset field gives an allocated empty BSTR, which leaves null to mean out of memory. The
  // caller owns the result.
  HRESULT Get(const std::u16string& field, BSTR* out) {
    if (!out) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    *out = SysAllocStringLen(field.data(), static_cast<UINT>(field.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT Set(std::u16string& field, const OLECHAR* s) {
    // Callers expect an HRESULT, so a failed allocation must not leave as an exception.
    try {
      std::lock_guard lock(mutex_);
      field = s ? s : u"";
      return S_OK;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }

  // The first reference belongs to whoever created the object.
  std::atomic<ULONG> refs_{1};
  std::mutex mutex_;
  GUID guid_ = GUID_NULL;
  std::u16string source_, description_, helpFile_;
  DWORD helpContext_ = 0;
};

// The thread's error object, released when the thread ends. Kept under a key, not in a
// thread_local with a destructor: glibc ends the process when it cannot register such a
// destructor for a new thread for want of memory.
void ReleaseError(void* info) {
  if (info) static_cast<IErrorInfo*>(info)->Release();
}

// Null when the process has no key left for it.
const pthread_key_t* ErrorKey() {
  // Runs once for the process, even with several threads arriving together; a failure is
  // remembered and not retried.
  static const std::optional<pthread_key_t> key = []() -> std::optional<pthread_key_t> {
    pthread_key_t k{};
    if (pthread_key_create(&k, ReleaseError) != 0) return std::nullopt;
    return k;
  }();
  return key ? &*key : nullptr;
}

}  // namespace

HRESULT SetErrorInfo(ULONG /*dwReserved*/, IErrorInfo* perrinfo) {
  const pthread_key_t* key = ErrorKey();
  if (!key) return E_OUTOFMEMORY;
  auto* old = static_cast<IErrorInfo*>(pthread_getspecific(*key));
  if (pthread_setspecific(*key, perrinfo) != 0) return E_OUTOFMEMORY;
  // Counted after the slot is set, so a failure changes nothing, and before the old object is
  // released. Setting the same object again with one reference goes 1, 2, 1 and not through 0.
  if (perrinfo) perrinfo->AddRef();
  if (old) old->Release();
  return S_OK;
}

HRESULT GetErrorInfo(ULONG /*dwReserved*/, IErrorInfo** pperrinfo) {
  if (!pperrinfo) return E_INVALIDARG;
  const pthread_key_t* key = ErrorKey();
  *pperrinfo = key ? static_cast<IErrorInfo*>(pthread_getspecific(*key)) : nullptr;
  // The slot's reference passes to the caller without an AddRef. If the slot kept the pointer,
  // thread exit would release it a second time.
  if (*pperrinfo) pthread_setspecific(*key, nullptr);
  return *pperrinfo ? S_OK : S_FALSE;
}

HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo) {
  if (!pperrinfo) return E_INVALIDARG;
  ErrorObject* obj = new (std::nothrow) ErrorObject;
  *pperrinfo = obj;
  return obj ? S_OK : E_OUTOFMEMORY;
}
