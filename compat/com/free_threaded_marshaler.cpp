/*
 * Builds a heap object with two faces: an inner unknown that counts its own references, and an
 * embedded IMarshal whose IUnknown calls go to a controlling unknown. Given an outer object, the
 * outer is the controlling unknown; without one, the inner object controls itself. An outer object
 * keeps the inner pointer and queries it when it is asked for IMarshal.
 */
#include <atomic>
#include <new>

#include "compat/com/marshal.h"

namespace {

// Aggregated into an object, the marshaler's own unknown answers IUnknown and IMarshal, and its
// IMarshal part belongs to the outer object's identity.
class FreeThreadedMarshaler final : public IUnknown {
 public:
  explicit FreeThreadedMarshaler(IUnknown* outer) : marshal_(outer ? outer : this) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown) {
      *ppv = static_cast<IUnknown*>(this);
    } else if (riid == IID_IMarshal) {
      *ppv = static_cast<IMarshal*>(&marshal_);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    // Counts through the pointer just returned, not through this: for IMarshal that raises the
    // controlling object's count, which is the one the caller's later Release lowers.
    static_cast<IUnknown*>(*ppv)->AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

 private:
  ~FreeThreadedMarshaler() = default;

  // Nothing is ever marshaled: every pointer is valid on every thread of the one process.
  class Marshal final : public IMarshal {
   public:
    explicit Marshal(IUnknown* controlling) : controlling_(controlling) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return controlling_->QueryInterface(riid, ppv); }
    ULONG AddRef() override { return controlling_->AddRef(); }
    ULONG Release() override { return controlling_->Release(); }
    HRESULT GetUnmarshalClass(REFIID, void*, DWORD, void*, DWORD, CLSID*) override { return E_NOTIMPL; }
    HRESULT GetMarshalSizeMax(REFIID, void*, DWORD, void*, DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT MarshalInterface(IStream*, REFIID, void*, DWORD, void*, DWORD) override { return E_NOTIMPL; }
    HRESULT UnmarshalInterface(IStream*, REFIID, void** ppv) override {
      if (ppv) *ppv = nullptr;
      return E_NOTIMPL;
    }
    HRESULT ReleaseMarshalData(IStream*) override { return E_NOTIMPL; }
    HRESULT DisconnectObject(DWORD) override { return S_OK; }

   private:
    // Not AddRef'd: the outer object holds the marshaler, so a counted pointer back would form a
    // cycle that keeps both alive.
    IUnknown* controlling_;
  };

  // The first reference belongs to whoever receives the new object.
  std::atomic<ULONG> refs_{1};
  Marshal marshal_;
};

}  // namespace

HRESULT CoCreateFreeThreadedMarshaler(LPUNKNOWN punkOuter, LPUNKNOWN* ppunkMarshal) {
  if (!ppunkMarshal) return E_INVALIDARG;
  auto* m = new (std::nothrow) FreeThreadedMarshaler(punkOuter);
  *ppunkMarshal = m;
  return m ? S_OK : E_OUTOFMEMORY;
}
