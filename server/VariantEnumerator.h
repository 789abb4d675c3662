// A plain IEnumVARIANT over a fixed list; clones read the same list. Its count is atomic,
// so an enumerator handed to another thread is released safely.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "compat/atl/atl.h"
#include "compat/com/com.h"

class ATL_NO_VTABLE CVariantEnumerator : public CComObjectRootEx<CComMultiThreadModel>, public IEnumVARIANT {
 public:
  using Snapshot = std::shared_ptr<const std::vector<_variant_t>>;

  BEGIN_COM_MAP(CVariantEnumerator)
  COM_INTERFACE_ENTRY(IEnumVARIANT)
  END_COM_MAP()

  // Hands out the new enumerator's IUnknown; allocation failures arrive as std::bad_alloc,
  // any other failure as its HRESULT.
  static void Create(std::vector<_variant_t> items, IUnknown** enumerator);

  HRESULT Next(ULONG count, VARIANT* items, ULONG* fetched) override;
  HRESULT Skip(ULONG count) override;
  HRESULT Reset() override;
  HRESULT Clone(IEnumVARIANT** copy) override;

 private:
  static HRESULT Make(Snapshot items, size_t position, REFIID iid, void** out);

  Snapshot m_items;
  std::mutex m_lock;  // the position, for callers that share one enumerator
  size_t m_position = 0;
};
