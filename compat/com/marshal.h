// Marshaling interfaces and the Global Interface Table.
//
// Everything runs in one process with no apartments, so an interface pointer is valid on every
// thread as it is. The free-threaded marshaler answers IMarshal so that objects look
// free-threaded to callers that ask, and marshals nothing: there is no other apartment or
// process to marshal into. The Global Interface Table hands the registered pointer itself to
// any thread.
#pragma once

#include "compat/com/stream.h"
#include "compat/com/unknown.h"

struct IMarshal : IUnknown {
  static constexpr IID kIid = compat::MakeGuid("{00000003-0000-0000-C000-000000000046}");
  virtual HRESULT GetUnmarshalClass(REFIID riid, void* pv, DWORD dwDestContext, void* pvDestContext,
                                    DWORD mshlflags, CLSID* pCid) = 0;
  virtual HRESULT GetMarshalSizeMax(REFIID riid, void* pv, DWORD dwDestContext, void* pvDestContext,
                                    DWORD mshlflags, DWORD* pSize) = 0;
  virtual HRESULT MarshalInterface(IStream* pStm, REFIID riid, void* pv, DWORD dwDestContext, void* pvDestContext,
                                   DWORD mshlflags) = 0;
  virtual HRESULT UnmarshalInterface(IStream* pStm, REFIID riid, void** ppv) = 0;
  virtual HRESULT ReleaseMarshalData(IStream* pStm) = 0;
  virtual HRESULT DisconnectObject(DWORD dwReserved) = 0;
};
using LPMARSHAL = IMarshal*;

struct IGlobalInterfaceTable : IUnknown {
  static constexpr IID kIid = compat::MakeGuid("{00000146-0000-0000-C000-000000000046}");
  virtual HRESULT RegisterInterfaceInGlobal(IUnknown* pUnk, REFIID riid, DWORD* pdwCookie) = 0;
  virtual HRESULT RevokeInterfaceFromGlobal(DWORD dwCookie) = 0;
  virtual HRESULT GetInterfaceFromGlobal(DWORD dwCookie, REFIID riid, void** ppv) = 0;
};

inline constexpr IID IID_IMarshal = IMarshal::kIid;
inline constexpr IID IID_IGlobalInterfaceTable = IGlobalInterfaceTable::kIid;
inline constexpr CLSID CLSID_StdGlobalInterfaceTable = compat::MakeGuid("{00000323-0000-0000-C000-000000000046}");
inline constexpr CLSID CLSID_InProcFreeMarshaler = compat::MakeGuid("{0000033A-0000-0000-C000-000000000046}");

// Marshaling contexts and flags, for the IMarshal arguments.
inline constexpr DWORD MSHCTX_LOCAL = 0;
inline constexpr DWORD MSHCTX_NOSHAREDMEM = 1;
inline constexpr DWORD MSHCTX_DIFFERENTMACHINE = 2;
inline constexpr DWORD MSHCTX_INPROC = 3;
inline constexpr DWORD MSHLFLAGS_NORMAL = 0;
inline constexpr DWORD MSHLFLAGS_TABLESTRONG = 1;
inline constexpr DWORD MSHLFLAGS_TABLEWEAK = 2;
inline constexpr DWORD MSHLFLAGS_NOPING = 4;

// A marshaler aggregated into punkOuter (or standing alone when it is null). *ppunkMarshal is
// its inner unknown, which the outer object keeps and delegates IMarshal to.
HRESULT CoCreateFreeThreadedMarshaler(LPUNKNOWN punkOuter, LPUNKNOWN* ppunkMarshal);
