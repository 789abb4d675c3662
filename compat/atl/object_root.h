// The object root of every class: the reference count, the object's lock, the interface map
// and its QueryInterface, and the construction hooks (FinalConstruct, FinalRelease).
#pragma once

#include "compat/atl/thread_model.h"
#include "compat/com/unknown.h"

// Marks a class that is only ever instantiated through a derived template; it asks the
// original compiler to leave out the class's own vtable, which has no counterpart here.
#define ATL_NO_VTABLE

using _ATL_CREATORFUNC = HRESULT(void* pv, REFIID riid, LPVOID* ppv);
using _ATL_CREATORARGFUNC = HRESULT(void* pv, REFIID riid, LPVOID* ppv, DWORD_PTR dw);

// One entry of an interface map. A simple entry casts the object to the interface; a
// delegating entry hands the query on (to an aggregated object). A null piid with a delegating
// entry answers any interface; an entry with neither function ends the map. The first entry
// must be a simple one: it is the object's identity.
struct _ATL_INTMAP_ENTRY {
  const IID* piid;
  IUnknown* (*cast)(void* pThis);
  _ATL_CREATORARGFUNC* pFunc;
  DWORD_PTR dw;
};

HRESULT AtlInternalQueryInterface(void* pThis, const _ATL_INTMAP_ENTRY* pEntries, REFIID iid, void** ppvObject);

class CComObjectRootBase {
 public:
  CComObjectRootBase() noexcept : m_dwRef(0), m_pOuterUnknown(nullptr) {}

  HRESULT FinalConstruct() { return S_OK; }
  HRESULT _AtlFinalConstruct() { return S_OK; }
  void FinalRelease() {}
  void _AtlFinalRelease() {}
  void SetVoid(void*) {}
  static void ObjectMain(bool /*bStarting*/) {}

  static HRESULT InternalQueryInterface(void* pThis, const _ATL_INTMAP_ENTRY* pEntries, REFIID iid,
                                        void** ppvObject) {
    return AtlInternalQueryInterface(pThis, pEntries, iid, ppvObject);
  }

  ULONG OuterAddRef() { return m_pOuterUnknown->AddRef(); }
  ULONG OuterRelease() { return m_pOuterUnknown->Release(); }
  HRESULT OuterQueryInterface(REFIID iid, void** ppvObject) { return m_pOuterUnknown->QueryInterface(iid, ppvObject); }

  // The object's own count, or, when it is aggregated, the controlling outer unknown.
  LONG m_dwRef;
  IUnknown* m_pOuterUnknown;
};

template <class ThreadModel>
class CComObjectRootEx;

// Holds an object's lock for a scope.
template <class ThreadModel>
class CComObjectLockT {
 public:
  explicit CComObjectLockT(CComObjectRootEx<ThreadModel>* p) : p_(p) {
    if (p_) p_->Lock();
  }
  ~CComObjectLockT() {
    if (p_) p_->Unlock();
  }
  CComObjectLockT(const CComObjectLockT&) = delete;
  CComObjectLockT& operator=(const CComObjectLockT&) = delete;

 private:
  CComObjectRootEx<ThreadModel>* p_;
};

template <class ThreadModel>
class CComObjectRootEx : public CComObjectRootBase {
 public:
  typedef ThreadModel _ThreadModel;
  typedef typename ThreadModel::AutoCriticalSection _CritSec;
  typedef typename ThreadModel::AutoDeleteCriticalSection _AutoDelCritSec;
  typedef CComObjectLockT<ThreadModel> ObjectLock;

  ULONG InternalAddRef() { return ThreadModel::Increment(&m_dwRef); }
  ULONG InternalRelease() { return ThreadModel::Decrement(&m_dwRef); }

  // The lock is made before FinalConstruct runs; failing to make it fails the creation.
  HRESULT _AtlInitialConstruct() { return m_critsec.Init(); }

  // Every object is held while FinalConstruct runs, so that references it hands out and takes
  // back (an aggregated object's, a QueryInterface on itself) cannot destroy it half made.
  void InternalFinalConstructAddRef() { InternalAddRef(); }
  void InternalFinalConstructRelease() { InternalRelease(); }

  void Lock() { m_critsec.Lock(); }
  void Unlock() { m_critsec.Unlock(); }

 private:
  _AutoDelCritSec m_critsec;
};

// Protection during FinalConstruct is always on (see CComObjectRootEx).
#define DECLARE_PROTECT_FINAL_CONSTRUCT()

// The object's controlling unknown: its own identity, or the outer object's when aggregated.
#define DECLARE_GET_CONTROLLING_UNKNOWN() \
 public:                                  \
  virtual IUnknown* GetControllingUnknown() { return GetUnknown(); }

#define BEGIN_COM_MAP(x)                                                                       \
 public:                                                                                       \
  typedef x _ComMapClass;                                                                      \
  IUnknown* _GetRawUnknown() { return _GetEntries()[0].cast(this); }                           \
  IUnknown* GetUnknown() { return _GetRawUnknown(); }                                          \
  HRESULT _InternalQueryInterface(REFIID iid, void** ppvObject) {                              \
    return this->InternalQueryInterface(this, _GetEntries(), iid, ppvObject);                  \
  }                                                                                            \
  static const ::_ATL_INTMAP_ENTRY* _GetEntries() {                                            \
    static const ::_ATL_INTMAP_ENTRY _entries[] = {

#define COM_INTERFACE_ENTRY_IID(iid, x)                                                                  \
  {&(iid), [](void* pThis) -> IUnknown* { return static_cast<x*>(static_cast<_ComMapClass*>(pThis)); }, \
   nullptr, 0},

#define COM_INTERFACE_ENTRY(x) COM_INTERFACE_ENTRY_IID(x::kIid, x)

// x reached through x2, for an interface the class inherits more than once.
#define COM_INTERFACE_ENTRY2(x, x2)                                                               \
  {&x::kIid,                                                                                      \
   [](void* pThis) -> IUnknown* {                                                                 \
     return static_cast<x*>(static_cast<x2*>(static_cast<_ComMapClass*>(pThis)));                 \
   },                                                                                             \
   nullptr, 0},

// The query goes to the aggregated object held in the member punk (an IUnknown* or CComPtr).
#define COM_INTERFACE_ENTRY_AGGREGATE(iid, punk)                                                   \
  {&(iid), nullptr,                                                                                \
   [](void* pThis, REFIID riid, LPVOID* ppv, DWORD_PTR) -> HRESULT {                               \
     IUnknown* inner = static_cast<_ComMapClass*>(pThis)->punk;                                    \
     return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;                              \
   },                                                                                              \
   0},

#define COM_INTERFACE_ENTRY_AGGREGATE_BLIND(punk)                                                  \
  {nullptr, nullptr,                                                                               \
   [](void* pThis, REFIID riid, LPVOID* ppv, DWORD_PTR) -> HRESULT {                               \
     IUnknown* inner = static_cast<_ComMapClass*>(pThis)->punk;                                    \
     return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;                              \
   },                                                                                              \
   0},

#define END_COM_MAP()                   \
  {nullptr, nullptr, nullptr, 0}};      \
  return _entries;                      \
  }                                     \
                                        \
 public:                                \
  ULONG AddRef() override = 0;          \
  ULONG Release() override = 0;         \
  HRESULT QueryInterface(REFIID, void**) override = 0;
