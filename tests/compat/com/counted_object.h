// A small COM object for the tests: counts its references and says when it is gone.
#pragma once

#include <atomic>

#include "compat/com/com.h"

namespace comtest {

struct IProbe : IUnknown {
  static constexpr IID kIid = compat::MakeGuid("{5C1B7E2A-9D34-4F0E-8A61-3B2C4D5E6F70}");
  virtual int Value() = 0;
};

class CountedObject final : public IProbe {
 public:
  explicit CountedObject(int value = 0, std::atomic<int>* destroyed = nullptr)
      : value_(value), destroyed_(destroyed) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IProbe::kIid) {
      *ppv = static_cast<IProbe*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG n = --refs_;
    if (n == 0) {
      if (destroyed_) ++*destroyed_;
      delete this;
    }
    return n;
  }
  int Value() override { return value_; }
  ULONG Refs() const { return refs_; }

 private:
  ~CountedObject() = default;
  std::atomic<ULONG> refs_{1};
  int value_;
  std::atomic<int>* destroyed_;
};

}  // namespace comtest
