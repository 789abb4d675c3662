// The root of every interface, the class object interface and the declaration macros.
//
// An interface is a struct of pure virtual methods with the platform's IID as `kIid`. It has
// no virtual destructor: objects are destroyed by their own Release, and the vtable slots of
// an interface are exactly its methods, in the platform's order.
#pragma once

#include <type_traits>

#include "compat/base/guid.h"
#include "compat/base/hresult.h"
#include "compat/base/types.h"

// Base types the COM headers add.
using PVOID = void*;
using FLOAT = float;
using DOUBLE = double;

#define STDMETHODCALLTYPE
#define STDAPICALLTYPE
#define STDMETHOD(method) virtual HRESULT method
#define STDMETHOD_(type, method) virtual type method
#define STDMETHODIMP HRESULT
#define STDMETHODIMP_(type) type
#define STDAPI extern "C" HRESULT
#define STDAPI_(type) extern "C" type
#define OLESTR(s) u##s

struct IUnknown {
  static constexpr IID kIid = compat::MakeGuid("{00000000-0000-0000-C000-000000000046}");
  virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

  // The typed form of QueryInterface.
  template <class Q>
  HRESULT QueryInterface(Q** pp) {
    return QueryInterface(Q::kIid, reinterpret_cast<void**>(pp));
  }
};
using LPUNKNOWN = IUnknown*;

struct IClassFactory : IUnknown {
  static constexpr IID kIid = compat::MakeGuid("{00000001-0000-0000-C000-000000000046}");
  virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
  virtual HRESULT LockServer(BOOL fLock) = 0;
};
using LPCLASSFACTORY = IClassFactory*;

inline constexpr IID IID_NULL = GUID_NULL;
inline constexpr CLSID CLSID_NULL = GUID_NULL;
inline constexpr IID IID_IUnknown = IUnknown::kIid;
inline constexpr IID IID_IClassFactory = IClassFactory::kIid;

constexpr bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
constexpr bool IsEqualIID(REFIID a, REFIID b) { return a == b; }
constexpr bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b; }
constexpr bool InlineIsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
constexpr bool InlineIsEqualUnknown(REFGUID a) { return a == IID_IUnknown; }

namespace compat::detail {
template <class T>
void** IidPpvArgsHelper(T** pp) {
  static_assert(std::is_base_of_v<IUnknown, T>, "IID_PPV_ARGS needs an interface pointer");
  return reinterpret_cast<void**>(pp);
}
}  // namespace compat::detail

// The IID of the pointed-to interface and the pointer as void**, for QueryInterface and
// CoCreateInstance.
#define IID_PPV_ARGS(pp) \
  uuidof<std::remove_pointer_t<std::remove_reference_t<decltype(*(pp))>>>(), ::compat::detail::IidPpvArgsHelper(pp)
