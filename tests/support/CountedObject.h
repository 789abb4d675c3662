// The IUnknown of the tests' hand-made COM objects. Written over the bare interface
// declarations, with no runtime or ATL code, so the tests of those layers can use it too; a
// header only, for the test modules and the fuzz programs, which link no test library.
#pragma once

#include <atomic>
#include <tuple>

#include "compat/com/unknown.h"

namespace haulserv::test {

// Answers IUnknown and each of Is that Answers allows, through the first interface's
// IUnknown, adding a reference as COM does.
template <class... Is>
class ComInterfaces : public Is... {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown)
      *out = Unknown();
    else
      (void)((iid == Is::kIid && Answers(iid) && (*out = static_cast<Is*>(this))) || ...);
    if (!*out) return E_NOINTERFACE;
    Unknown()->AddRef();
    return S_OK;
  }
  IUnknown* Unknown() { return static_cast<First*>(this); }

 protected:
  // Whether the object answers an interface beyond IUnknown; each of Is by default.
  virtual bool Answers(REFIID) { return true; }

 private:
  using First = std::tuple_element_t<0, std::tuple<Is...>>;
};

// Made with new and one reference; the last Release deletes it.
template <class... Is>
class CountedObject : public ComInterfaces<Is...> {
 public:
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  ULONG Refs() const { return refs_; }

 protected:
  virtual ~CountedObject() = default;

 private:
  std::atomic<ULONG> refs_{1};
};

// Lives on the stack or as a static, outliving every caller: AddRef and Release count nothing.
template <class... Is>
class UncountedObject : public ComInterfaces<Is...> {
 public:
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
};

}  // namespace haulserv::test
