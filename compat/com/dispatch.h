// IDispatch, declared for the interfaces that take or hand out a dispatch pointer. Nothing in
// the runtime calls it.
#pragma once

#include "compat/com/unknown.h"
#include "compat/com/variant.h"

// Declares the contract for calling an object's members by number at run time. GetIDsOfNames turns
// names into DISPIDs, and Invoke takes a DISPID with its arguments packed in a DISPPARAMS. Results
// come back through a VARIANT, and failure details through an EXCEPINFO. ITypeInfo needs no
// definition, as it is used here through pointers alone.
struct ITypeInfo;
using DISPID = LONG;
using MEMBERID = DISPID;

struct DISPPARAMS {
  // Arguments are stored last to first: for f(1, 2), rgvarg[0] holds 2.
  VARIANTARG* rgvarg;
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  PVOID pvReserved;
  // When set, it is called to fill in the strings before they are read.
  HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
  SCODE scode;
};

struct IDispatch : IUnknown {
  static constexpr IID kIid = compat::MakeGuid("{00020400-0000-0000-C000-000000000046}");
  virtual HRESULT GetTypeInfoCount(UINT* pctinfo) = 0;
  virtual HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
  virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) = 0;
  virtual HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                         VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;
};
using LPDISPATCH = IDispatch*;
inline constexpr IID IID_IDispatch = IDispatch::kIid;

inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_VALUE = 0;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;
inline constexpr DISPID DISPID_NEWENUM = -4;
inline constexpr DISPID DISPID_EVALUATE = -5;

// Separate bits, so they can be combined: method or property get is 0x3.
inline constexpr WORD DISPATCH_METHOD = 0x1;
inline constexpr WORD DISPATCH_PROPERTYGET = 0x2;
inline constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
inline constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;
