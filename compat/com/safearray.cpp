/*
 * Implements one-dimensional SAFEARRAYs. A descriptor made here sits in an ArrayBlock behind its
 * element type, and its data is a separate zeroed allocation, so fresh elements are null pointers,
 * empty VARIANTs or zeros. The flags in fFeatures decide what elements own, and the put, get and
 * release paths test them in the same order: strings, interfaces, VARIANTs, then plain bytes.
 * cLocks changes atomically and makes destroy and redim refuse while it is above zero; access to
 * the elements themselves is not synchronized.
 */
#include "compat/com/safearray.h"

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "compat/com/bstr.h"
#include "compat/com/dispatch.h"
#include "compat/com/variant.h"
#include "compat/com/variant_types.h"

namespace {

// The descriptor with its element type just before it, where FADF_HAVEVARTYPE says it is.
struct ArrayBlock {
  // Fills the front so that vt ends exactly where sa begins. On a 64-bit build, without it the
  // alignment of sa would leave a gap after vt and the assertion below would fail.
  DWORD reserved;
  DWORD vt;
  SAFEARRAY sa;
};
static_assert(offsetof(ArrayBlock, sa) - offsetof(ArrayBlock, vt) == sizeof(DWORD));

// Bytes of data one array may hold.
constexpr uint64_t kMaxDataBytes = 0x7FFFFFFFu;

// Pure pointer arithmetic with no check: the result is usable as a block only when psa was
// allocated inside one, and its vt only when FADF_HAVEVARTYPE is set.
ArrayBlock* BlockOf(SAFEARRAY* psa) {
  return reinterpret_cast<ArrayBlock*>(reinterpret_cast<char*>(psa) - offsetof(ArrayBlock, sa));
}

}  // namespace

namespace compat::detail {

// Gives 0 for a type that has no entry here, which SafeArrayCreate takes as a refusal.
ULONG ArrayElementSize(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
      return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
      return 8;
    case VT_BSTR:
      return sizeof(BSTR);
    case VT_UNKNOWN:
    case VT_DISPATCH:
      return sizeof(IUnknown*);
    case VT_VARIANT:
      return sizeof(VARIANT);
    default:
      return 0;
  }
}

}  // namespace compat::detail

namespace {

using compat::detail::ArrayElementSize;

// Types that own nothing get FADF_HAVEVARTYPE alone, which sends their elements down the plain
// byte path.
USHORT FeaturesOf(VARTYPE vt) {
  USHORT f = FADF_HAVEVARTYPE;
  if (vt == VT_BSTR) f |= FADF_BSTR;
  if (vt == VT_UNKNOWN) f |= FADF_UNKNOWN;
  if (vt == VT_DISPATCH) f |= FADF_DISPATCH;
  if (vt == VT_VARIANT) f |= FADF_VARIANT;
  return f;
}

bool ValidOneDim(SAFEARRAY* psa) { return psa && psa->cDims == 1; }

// Frees what elements [first, first + count) own and zeroes them.
void ReleaseElements(SAFEARRAY* psa, ULONG first, ULONG count) {
  // The range itself is not checked; callers pass one that lies within the current bounds.
  if (!psa->pvData || count == 0) return;
  char* base = static_cast<char*>(psa->pvData) + size_t(first) * psa->cbElements;
  if (psa->fFeatures & FADF_BSTR) {
    BSTR* p = reinterpret_cast<BSTR*>(base);
    for (ULONG i = 0; i < count; ++i) SysFreeString(p[i]);
  } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
    IUnknown** p = reinterpret_cast<IUnknown**>(base);
    for (ULONG i = 0; i < count; ++i)
      if (p[i]) p[i]->Release();
  } else if (psa->fFeatures & FADF_VARIANT) {
    VARIANT* p = reinterpret_cast<VARIANT*>(base);
    for (ULONG i = 0; i < count; ++i) VariantClear(&p[i]);
  }
  // Leaves null pointers and empty VARIANTs behind, so releasing the same elements again frees
  // nothing twice.
  std::memset(base, 0, size_t(count) * psa->cbElements);
}

bool BoundsFit(ULONG cElements, LONG lLbound, ULONG cbElements) {
  // Multiplied in 64 bits: 0x20000000 elements of 8 bytes make 0x100000000, which would wrap to 0
  // in 32 bits and pass.
  if (uint64_t(cElements) * cbElements > kMaxDataBytes) return false;
  // The upper bound, lLbound + cElements - 1, must be a LONG.
  return cElements == 0 || int64_t(lLbound) + int64_t(cElements) - 1 <= INT32_MAX;
}

// Turns an index into an address for the put, get and pointer functions. It takes no lock, so the
// address is good only while the array is neither resized nor destroyed.
HRESULT ElementPtr(SAFEARRAY* psa, LONG* rgIndices, char** out) {
  if (!ValidOneDim(psa) || !rgIndices) return E_INVALIDARG;
  const SAFEARRAYBOUND& b = psa->rgsabound[0];
  // Indices count from the lower bound: with a bound of -5, index -3 gives offset 2. The 64-bit
  // subtraction keeps extreme index and bound pairs from overflowing.
  int64_t offset = int64_t(rgIndices[0]) - b.lLbound;
  if (offset < 0 || offset >= int64_t(b.cElements)) return DISP_E_BADINDEX;
  *out = static_cast<char*>(psa->pvData) + size_t(offset) * psa->cbElements;
  return S_OK;
}

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound) {
  if (cDims != 1 || !rgsabound) return nullptr;
  ULONG size = ArrayElementSize(vt);
  // Checked before anything is allocated, so the later size arithmetic stays within kMaxDataBytes.
  if (size == 0 || !BoundsFit(rgsabound[0].cElements, rgsabound[0].lLbound, size)) return nullptr;
  ArrayBlock* block = static_cast<ArrayBlock*>(std::calloc(1, sizeof(ArrayBlock)));
  if (!block) return nullptr;
  block->vt = vt;
  SAFEARRAY* psa = &block->sa;
  psa->cDims = 1;
  psa->fFeatures = FeaturesOf(vt);
  psa->cbElements = size;
  psa->rgsabound[0] = rgsabound[0];
  size_t bytes = size_t(rgsabound[0].cElements) * size;
  // A distinct block even for no elements, so that AccessData always gives a pointer.
  psa->pvData = std::calloc(bytes ? bytes : 1, 1);
  if (!psa->pvData) {
    std::free(block);
    return nullptr;
  }
  return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
  SAFEARRAYBOUND b{cElements, lLbound};
  return SafeArrayCreate(vt, 1, &b);
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
  if (!psa) return S_OK;
  // Refuses before any element is touched, so a locked array stays whole.
  if (__atomic_load_n(&psa->cLocks, __ATOMIC_ACQUIRE) != 0) return DISP_E_ARRAYISLOCKED;
  ReleaseElements(psa, 0, psa->rgsabound[0].cElements);
  // A descriptor the caller laid out itself (on its stack, in static or embedded storage) keeps
  // its memory; only its elements are freed.
  if (psa->fFeatures & (FADF_AUTO | FADF_STATIC | FADF_EMBEDDED)) return S_OK;
  std::free(psa->pvData);
  // The allocation began at the block, not at psa, so the block's address is what must be freed.
  std::free(BlockOf(psa));
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa) { return psa ? psa->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* psa) { return psa ? psa->cbElements : 0; }

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
  if (!psa || !plLbound) return E_INVALIDARG;
  // Dimensions are numbered from 1, so 1 is the one valid value.
  if (nDim != 1 || psa->cDims != 1) return DISP_E_BADINDEX;
  *plLbound = psa->rgsabound[0].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
  if (!psa || !plUbound) return E_INVALIDARG;
  if (nDim != 1 || psa->cDims != 1) return DISP_E_BADINDEX;
  // An empty array starting at 0 has the upper bound -1.
  *plUbound = static_cast<LONG>(int64_t(psa->rgsabound[0].lLbound) + int64_t(psa->rgsabound[0].cElements) - 1);
  return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) {
  if (!psa || !pvt) return E_INVALIDARG;
  // The stored type comes first because it alone can name plain types; the flags can only recover
  // the four owning ones.
  if (psa->fFeatures & FADF_HAVEVARTYPE)
    *pvt = static_cast<VARTYPE>(BlockOf(psa)->vt);
  else if (psa->fFeatures & FADF_BSTR)
    *pvt = VT_BSTR;
  else if (psa->fFeatures & FADF_UNKNOWN)
    *pvt = VT_UNKNOWN;
  else if (psa->fFeatures & FADF_DISPATCH)
    *pvt = VT_DISPATCH;
  else if (psa->fFeatures & FADF_VARIANT)
    *pvt = VT_VARIANT;
  else
    return E_INVALIDARG;
  return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  // Adding to 0xFFFFFFFF gives 0, which would read as unlocked, so the step is taken back and the
  // call fails.
  if (__atomic_add_fetch(&psa->cLocks, 1, __ATOMIC_ACQ_REL) == 0) {
    __atomic_sub_fetch(&psa->cLocks, 1, __ATOMIC_ACQ_REL);
    return E_UNEXPECTED;
  }
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  ULONG cur = __atomic_load_n(&psa->cLocks, __ATOMIC_ACQUIRE);
  // A plain subtraction could take the count below zero when two threads unlock at once. A failed
  // exchange reloads cur, and the zero test runs again on the new value.
  do {
    if (cur == 0) return E_UNEXPECTED;
  } while (!__atomic_compare_exchange_n(&psa->cLocks, &cur, cur - 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE));
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
  if (!psa || !ppvData) return E_INVALIDARG;
  // Each success adds one lock, which needs its own SafeArrayUnaccessData before the array can be
  // resized or destroyed.
  HRESULT hr = SafeArrayLock(psa);
  if (FAILED(hr)) return hr;
  *ppvData = psa->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) { return SafeArrayUnlock(psa); }

// Unlike SafeArrayAccessData this takes no lock, so a caller keeping the pointer should hold one:
// a redim may move the data.
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, LONG* rgIndices, void** ppvData) {
  if (!ppvData) return E_INVALIDARG;
  char* p = nullptr;
  HRESULT hr = ElementPtr(psa, rgIndices, &p);
  if (FAILED(hr)) return hr;
  *ppvData = p;
  return S_OK;
}

// The meaning of pv depends on the element type. For strings and interfaces it is the value itself
// and may be null; for VARIANTs and plain types it points to the value and must not be null.
HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
  char* p = nullptr;
  HRESULT hr = ElementPtr(psa, rgIndices, &p);
  if (FAILED(hr)) return hr;
  if (psa->fFeatures & FADF_BSTR) {
    BSTR src = static_cast<BSTR>(pv);
    BSTR copy = nullptr;
    if (src) {
      // Copying by byte length preserves embedded nulls and odd lengths. The copy is made before
      // the old string is freed, so a failed allocation leaves the element unchanged, and an
      // element's own string can be put back into it.
      copy = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(src), SysStringByteLen(src));
      if (!copy) return E_OUTOFMEMORY;
    }
    BSTR* slot = reinterpret_cast<BSTR*>(p);
    SysFreeString(*slot);
    *slot = copy;
  } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
    IUnknown* src = static_cast<IUnknown*>(pv);
    // Comes before the old pointer's Release, since both may be the same object holding its last
    // reference.
    if (src) src->AddRef();
    IUnknown** slot = reinterpret_cast<IUnknown**>(p);
    IUnknown* old = *slot;
    *slot = src;
    // Released after the slot is updated, so a destructor that looks at the array does not find
    // the dying pointer.
    if (old) old->Release();
  } else if (psa->fFeatures & FADF_VARIANT) {
    if (!pv) return E_INVALIDARG;
    hr = VariantCopy(reinterpret_cast<VARIANT*>(p), static_cast<VARIANT*>(pv));
    if (FAILED(hr)) return hr;
  } else {
    if (!pv) return E_INVALIDARG;
    std::memcpy(p, pv, psa->cbElements);
  }
  return S_OK;
}

// Here pv is the address of a receiver for every type, unlike in SafeArrayPutElement. The caller
// owns the result: a string to free, a reference to release or a VARIANT to clear.
HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
  if (!pv) return E_INVALIDARG;
  char* p = nullptr;
  HRESULT hr = ElementPtr(psa, rgIndices, &p);
  if (FAILED(hr)) return hr;
  if (psa->fFeatures & FADF_BSTR) {
    BSTR src = *reinterpret_cast<BSTR*>(p);
    BSTR copy = nullptr;
    if (src) {
      copy = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(src), SysStringByteLen(src));
      if (!copy) return E_OUTOFMEMORY;
    }
    *static_cast<BSTR*>(pv) = copy;
  } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
    IUnknown* src = *reinterpret_cast<IUnknown**>(p);
    if (src) src->AddRef();
    *static_cast<IUnknown**>(pv) = src;
  } else if (psa->fFeatures & FADF_VARIANT) {
    // The destination is taken as uninitialised: it receives a copy and nothing is freed.
    VARIANT* out = static_cast<VARIANT*>(pv);
    // VariantCopy clears its destination first, which must not happen on uninitialised memory.
    VariantInit(out);
    hr = VariantCopy(out, reinterpret_cast<VARIANT*>(p));
    if (FAILED(hr)) return hr;
  } else {
    std::memcpy(pv, p, psa->cbElements);
  }
  return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) {
  if (!ppsaOut) return E_INVALIDARG;
  *ppsaOut = nullptr;
  if (!psa) return S_OK;
  if (!ValidOneDim(psa)) return E_INVALIDARG;
  VARTYPE vt = VT_EMPTY;
  HRESULT hr = SafeArrayGetVartype(psa, &vt);
  if (FAILED(hr)) {
    // A descriptor built by hand without a type: copy its bytes as they are.
    vt = VT_EMPTY;
  }
  SAFEARRAY* copy = nullptr;
  // The typed path needs the type's size to equal the source's element size, because both arrays
  // are then walked with the same stride. Anything else is copied as raw bytes.
  if (vt != VT_EMPTY && ArrayElementSize(vt) == psa->cbElements) {
    copy = SafeArrayCreate(vt, 1, psa->rgsabound);
  } else {
    if (!BoundsFit(psa->rgsabound[0].cElements, psa->rgsabound[0].lLbound, psa->cbElements))
      return E_INVALIDARG;
    ArrayBlock* block = static_cast<ArrayBlock*>(std::calloc(1, sizeof(ArrayBlock)));
    if (!block) return E_OUTOFMEMORY;
    copy = &block->sa;
    copy->cDims = 1;
    // With no flags the copy claims no ownership, so destroying it never releases what the copied
    // bytes may point to. SafeArrayGetVartype fails on such a copy.
    copy->fFeatures = 0;
    copy->cbElements = psa->cbElements;
    copy->rgsabound[0] = psa->rgsabound[0];
    size_t bytes = size_t(psa->rgsabound[0].cElements) * psa->cbElements;
    copy->pvData = std::calloc(bytes ? bytes : 1, 1);
    if (!copy->pvData) {
      std::free(block);
      return E_OUTOFMEMORY;
    }
    std::memcpy(copy->pvData, psa->pvData, bytes);
    *ppsaOut = copy;
    return S_OK;
  }
  if (!copy) return E_OUTOFMEMORY;
  ULONG n = psa->rgsabound[0].cElements;
  LONG lb = psa->rgsabound[0].lLbound;
  if (copy->fFeatures & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH | FADF_VARIANT)) {
    // Putting elements one by one gives the copy its own strings, references and VARIANT contents,
    // where a byte copy would leave two owners for each.
    for (ULONG i = 0; i < n; ++i) {
      // Element numbers become indices again: with a lower bound of -2, i = 3 is index 1.
      LONG index = static_cast<LONG>(int64_t(lb) + i);
      char* src = static_cast<char*>(psa->pvData) + size_t(i) * psa->cbElements;
      // Follows SafeArrayPutElement's convention: a VARIANT goes by address, a string or interface
      // as the pointer read from the element.
      void* value = (copy->fFeatures & FADF_VARIANT) ? static_cast<void*>(src) : *reinterpret_cast<void**>(src);
      hr = SafeArrayPutElement(copy, &index, value);
      if (FAILED(hr)) {
        // Elements not yet reached are still zero, so this frees exactly what was copied so far.
        SafeArrayDestroy(copy);
        return hr;
      }
    }
  } else {
    std::memcpy(copy->pvData, psa->pvData, size_t(n) * psa->cbElements);
  }
  *ppsaOut = copy;
  return S_OK;
}

HRESULT SafeArrayRedim(SAFEARRAY* psa, SAFEARRAYBOUND* psaboundNew) {
  if (!ValidOneDim(psa) || !psaboundNew) return E_INVALIDARG;
  if (psa->fFeatures & FADF_FIXEDSIZE) return E_INVALIDARG;
  // Only tests for a lock and takes none, so the caller must keep other threads off the array
  // during the resize.
  if (__atomic_load_n(&psa->cLocks, __ATOMIC_ACQUIRE) != 0) return DISP_E_ARRAYISLOCKED;
  if (!BoundsFit(psaboundNew->cElements, psaboundNew->lLbound, psa->cbElements)) return E_OUTOFMEMORY;
  ULONG oldCount = psa->rgsabound[0].cElements;
  ULONG newCount = psaboundNew->cElements;
  size_t newBytes = size_t(newCount) * psa->cbElements;
  if (newCount < oldCount) {
    // Cut-off elements must give up what they own before their storage goes: shrinking from 5 to 3
    // releases two, starting at 3. If the realloc then fails, the old bounds stand and those
    // elements read as zero.
    ReleaseElements(psa, newCount, oldCount - newCount);
  }
  // With an equal count only the lower bound can change, and the data stays where it is.
  if (newCount != oldCount) {
    void* data = std::realloc(psa->pvData, newBytes ? newBytes : 1);
    if (!data) return E_OUTOFMEMORY;
    psa->pvData = data;
    if (newCount > oldCount) {
      size_t oldBytes = size_t(oldCount) * psa->cbElements;
      // realloc leaves the added bytes undefined, and a later put or destroy would try to free
      // them as pointers. Growing 8-byte elements from 3 to 5 clears bytes 24 to 39.
      std::memset(static_cast<char*>(data) + oldBytes, 0, newBytes - oldBytes);
    }
  }
  // Set last, so a failed realloc leaves bounds that still match the data.
  psa->rgsabound[0] = *psaboundNew;
  return S_OK;
}
