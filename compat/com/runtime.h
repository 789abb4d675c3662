// The COM runtime, in-process only.
//
// Activation looks first at the class objects the process registered (CoRegisterClassObject),
// then at the built-in Global Interface Table class, then at the InprocServer32 entry of
// HKEY_CLASSES_ROOT\CLSID\{...} in the registry: that library is loaded with LoadLibraryW and
// asked through its DllGetClassObject export. Libraries stay loaded until the process ends.
//
// There are no apartments, proxies or out-of-process servers: a local or remote server context
// alone finds only the class objects the process registered, never a server program.
// CoInitialize(Ex) is counted per thread and remembers the first threading model asked for;
// activation works on any thread whether or not it called CoInitialize(Ex).
#pragma once

#include "compat/com/unknown.h"

struct IBindCtx;
using LPBINDCTX = IBindCtx*;

// Class contexts.
inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
inline constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
inline constexpr DWORD CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER |
                                    CLSCTX_REMOTE_SERVER;

// CoInitializeEx models.
inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
inline constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

// CoRegisterClassObject flags.
// The flags are accepted and not acted on: every registration serves any number of uses at once,
// as in-process registrations do.
inline constexpr DWORD REGCLS_SINGLEUSE = 0;
inline constexpr DWORD REGCLS_MULTIPLEUSE = 1;
inline constexpr DWORD REGCLS_MULTI_SEPARATE = 2;
inline constexpr DWORD REGCLS_SUSPENDED = 4;
inline constexpr DWORD REGCLS_SURROGATE = 8;

struct COSERVERINFO;

// The exports of an in-process server library.
using LPFNGETCLASSOBJECT = HRESULT (*)(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
using LPFNCANUNLOADNOW = HRESULT (*)();

struct MULTI_QI {
  const IID* pIID;
  IUnknown* pItf;
  HRESULT hr;
};

struct IMalloc : IUnknown {
  static constexpr IID kIid = compat::MakeGuid("{00000002-0000-0000-C000-000000000046}");
  virtual void* Alloc(SIZE_T cb) = 0;
  virtual void* Realloc(void* pv, SIZE_T cb) = 0;
  virtual void Free(void* pv) = 0;
  virtual SIZE_T GetSize(void* pv) = 0;
  virtual int DidAlloc(void* pv) = 0;
  virtual void HeapMinimize() = 0;
};
using LPMALLOC = IMalloc*;

struct IRunnableObject : IUnknown {
  static constexpr IID kIid = compat::MakeGuid("{00000126-0000-0000-C000-000000000046}");
  virtual HRESULT GetRunningClass(CLSID* lpClsid) = 0;
  virtual HRESULT Run(LPBINDCTX pbc) = 0;
  virtual BOOL IsRunning() = 0;
  virtual HRESULT LockRunning(BOOL fLock, BOOL fLastUnlockCloses) = 0;
  virtual HRESULT SetContainedObject(BOOL fContained) = 0;
};

inline constexpr IID IID_IMalloc = IMalloc::kIid;
inline constexpr IID IID_IRunnableObject = IRunnableObject::kIid;

HRESULT CoInitialize(LPVOID pvReserved);
HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
void CoUninitialize();

HRESULT CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD dwClsContext, DWORD flags,
                              LPDWORD lpdwRegister);
HRESULT CoRevokeClassObject(DWORD dwRegister);
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO* pServerInfo, REFIID riid, LPVOID* ppv);
HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);
HRESULT CoCreateInstanceEx(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsCtx, COSERVERINFO* pServerInfo,
                           DWORD dwCount, MULTI_QI* pResults);

// Runs an object that answers IRunnableObject; any other object counts as running.
HRESULT OleRun(LPUNKNOWN pUnknown);

// A random (version 4) GUID from the system's random source.
HRESULT CoCreateGuid(GUID* pguid);

// The task allocator. CoTaskMemAlloc(0) gives a distinct block; CoTaskMemFree(nullptr) is a no-op.
LPVOID CoTaskMemAlloc(SIZE_T cb);
LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
void CoTaskMemFree(LPVOID pv);
// The task allocator as an object (dwMemContext MEMCTX_TASK). Its GetSize gives the usable size,
// at least what was asked for; DidAlloc cannot tell and gives -1.
inline constexpr DWORD MEMCTX_TASK = 1;
HRESULT CoGetMalloc(DWORD dwMemContext, LPMALLOC* ppMalloc);

// GUID text: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz);
HRESULT StringFromIID(REFIID rclsid, LPOLESTR* lplpsz);
// A braced GUID, or else a ProgID looked up in the registry; CO_E_CLASSSTRING otherwise.
HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid);
HRESULT IIDFromString(LPCOLESTR lpsz, IID* lpiid);
// HKEY_CLASSES_ROOT\<ProgID>\CLSID; CO_E_CLASSSTRING when there is none.
HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, CLSID* lpclsid);
