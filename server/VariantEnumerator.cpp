/*
 * Hands out a fixed list of variants through the COM enumeration calls. Create moves the items
 * into a shared constant vector, and Make wraps it in a new object; Clone passes on the same
 * vector with a position of its own. The list does not change afterwards, so the lock guards only
 * the position.
 */
#include "server/VariantEnumerator.h"

HRESULT CVariantEnumerator::Make(Snapshot items, size_t position, REFIID iid, void** out) {
  CComObject<CVariantEnumerator>* object = nullptr;
  HRESULT hr = CComObject<CVariantEnumerator>::CreateInstance(&object);
  if (FAILED(hr)) return hr;
  object->m_items = std::move(items);
  object->m_position = position;
  // A new object starts with a count of zero. This reference holds it during the query, and the
  // Release below destroys it if the query failed.
  object->AddRef();
  hr = object->QueryInterface(iid, out);
  object->Release();
  return hr;
}

void CVariantEnumerator::Create(std::vector<_variant_t> items, IUnknown** enumerator) {
  auto snapshot = std::make_shared<const std::vector<_variant_t>>(std::move(items));
  HRESULT hr = Make(std::move(snapshot), 0, IUnknown::kIid, reinterpret_cast<void**>(enumerator));
  if (hr == E_OUTOFMEMORY) throw std::bad_alloc();
  if (FAILED(hr)) throw hr;
}

HRESULT CVariantEnumerator::Next(ULONG count, VARIANT* items, ULONG* fetched) {
  if (fetched) *fetched = 0;
  if (!items || (count > 1 && !fetched)) return E_POINTER;
  std::lock_guard<std::mutex> guard(m_lock);
  ULONG done = 0;
  while (done < count && m_position < m_items->size()) {
    VariantInit(&items[done]);
    HRESULT hr = VariantCopy(&items[done], &(*m_items)[m_position]);
    if (FAILED(hr)) {
      for (ULONG i = 0; i < done; ++i) VariantClear(&items[i]);
      // A failed call hands out nothing, so the position goes back to where the call began.
      m_position -= done;
      return hr;
    }
    ++done;
    ++m_position;
  }
  if (fetched) *fetched = done;
  return done == count ? S_OK : S_FALSE;
}

HRESULT CVariantEnumerator::Skip(ULONG count) {
  std::lock_guard<std::mutex> guard(m_lock);
  // Comparing with the remainder avoids overflow in the sum. With 5 items at position 3, Skip(4)
  // stops at 5 and returns S_FALSE.
  size_t left = m_items->size() - m_position;
  if (count > left) {
    m_position = m_items->size();
    return S_FALSE;
  }
  m_position += count;
  return S_OK;
}

HRESULT CVariantEnumerator::Reset() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_position = 0;
  return S_OK;
}

HRESULT CVariantEnumerator::Clone(IEnumVARIANT** copy) {
  if (!copy) return E_POINTER;
  *copy = nullptr;
  size_t position;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    position = m_position;
  }
  try {
    return Make(m_items, position, IEnumVARIANT::kIid, reinterpret_cast<void**>(copy));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
