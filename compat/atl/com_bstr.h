// CComBSTR: one owned BSTR. The constructors raise CAtlException(E_OUTOFMEMORY) when the
// string cannot be allocated; the other operations report it in their result.
#pragma once

#include <cstring>
#include <memory>
#include <string_view>

#include "compat/atl/atl_exception.h"
#include "compat/base/utf.h"
#include "compat/com/bstr.h"
#include "compat/com/runtime.h"

// Holds one BSTR pointer that the destructor frees, so a string must have a single owner at a
// time. Constructors allocate through Make, which turns a null allocation into an exception.
// Copying assignment and Append build the new string before they free the old one, so a failure
// leaves the value as it was. A null m_str and an allocated empty string are different states, but
// View, and the comparisons built on it, treat them as one. Attach, Detach and the address
// operator pass ownership in or out without copying.
class CComBSTR {
 public:
  CComBSTR() noexcept : m_str(nullptr) {}
  // nSize characters, zero unless pSrc gives them.
  explicit CComBSTR(int nSize) : m_str(nullptr) {
    if (nSize < 0) AtlThrow(E_INVALIDARG);
    if (nSize > 0) Make(SysAllocStringLen(nullptr, UINT(nSize)));
  }
  CComBSTR(int nSize, LPCOLESTR sz) : m_str(nullptr) {
    if (nSize < 0) AtlThrow(E_INVALIDARG);
    // Size 0 with a non-null sz allocates an empty string, while size 0 with a null sz leaves
    // m_str null.
    if (nSize > 0 || sz) Make(SysAllocStringLen(sz, UINT(nSize)));
  }
  CComBSTR(LPCOLESTR pSrc) : m_str(nullptr) {
    if (pSrc) Make(SysAllocString(pSrc));
  }
  // UTF-8 text (the "ANSI" code page).
  CComBSTR(LPCSTR pSrc) : m_str(nullptr) {
    if (pSrc) {
      std::u16string w = compat::Utf8ToUtf16Lossy(pSrc);
      Make(SysAllocStringLen(w.data(), UINT(w.size())));
    }
  }
  CComBSTR(std::u16string_view s) : m_str(nullptr) { Make(SysAllocStringLen(s.data(), UINT(s.size()))); }
  CComBSTR(const CComBSTR& src) : m_str(nullptr) {
    // A null source is skipped because Make would take the null from Copy for a failed allocation
    // and throw.
    if (src.m_str) Make(src.Copy());
  }
  CComBSTR(CComBSTR&& src) noexcept : m_str(src.m_str) { src.m_str = nullptr; }
  // The GUID in its braced text form.
  explicit CComBSTR(REFGUID guid) : m_str(nullptr) {
    OLECHAR text[64];
    StringFromGUID2(guid, text, 64);
    Make(SysAllocString(text));
  }
  ~CComBSTR() { SysFreeString(m_str); }

  CComBSTR& operator=(const CComBSTR& src) {
    // Equal pointers mean self-assignment or null on both sides, and neither needs a copy.
    if (m_str != src.m_str) {
      BSTR copy = src.Copy();
      if (src.m_str && !copy) AtlThrow(E_OUTOFMEMORY);
      SysFreeString(m_str);
      m_str = copy;
    }
    return *this;
  }
  CComBSTR& operator=(CComBSTR&& src) noexcept {
    if (this != std::addressof(src)) {
      SysFreeString(m_str);
      m_str = src.m_str;
      src.m_str = nullptr;
    }
    return *this;
  }
  // Reads pSrc up to its first zero character, whereas assignment from a CComBSTR keeps embedded
  // zeros. Because the copy is made before the free, pSrc may point into this very string.
  CComBSTR& operator=(LPCOLESTR pSrc) {
    if (pSrc != m_str) {
      BSTR copy = nullptr;
      if (pSrc && !(copy = SysAllocString(pSrc))) AtlThrow(E_OUTOFMEMORY);
      SysFreeString(m_str);
      m_str = copy;
    }
    return *this;
  }

  operator BSTR() const noexcept { return m_str; }
  // For out-arguments: the string must be empty, or it is lost.
  BSTR* operator&() noexcept { return &m_str; }
  bool operator!() const noexcept { return m_str == nullptr; }

  unsigned int Length() const noexcept { return SysStringLen(m_str); }
  unsigned int ByteLength() const noexcept { return SysStringByteLen(m_str); }

  // A new BSTR with the same bytes; null when empty or out of memory.
  BSTR Copy() const noexcept {
    if (!m_str) return nullptr;
    return SysAllocStringByteLen(reinterpret_cast<LPCSTR>(m_str), SysStringByteLen(m_str));
  }
  // A null string succeeds and yields null; the caller owns a non-null result and must free it
  // with SysFreeString.
  HRESULT CopyTo(BSTR* pbstr) const noexcept {
    if (!pbstr) return E_POINTER;
    *pbstr = Copy();
    return (m_str && !*pbstr) ? E_OUTOFMEMORY : S_OK;
  }
  // Takes ownership of src without copying. The pointer check keeps a string that is already held
  // from being freed and then stored again.
  void Attach(BSTR src) noexcept {
    if (m_str != src) {
      SysFreeString(m_str);
      m_str = src;
    }
  }
  BSTR Detach() noexcept {
    BSTR s = m_str;
    m_str = nullptr;
    return s;
  }
  void Empty() noexcept {
    SysFreeString(m_str);
    m_str = nullptr;
  }

  // Joins by length, so embedded zeros on either side survive. Appending zero characters to a null
  // string still allocates, which turns null into an empty string.
  HRESULT Append(LPCOLESTR lpsz, int nLen) noexcept {
    if (nLen < 0) return E_INVALIDARG;
    if (!lpsz && nLen != 0) return E_INVALIDARG;
    UINT cur = Length();
    // The sum is taken in 64 bits so that it cannot wrap. The limit of 0x3FFFFFF0 characters is
    // 0x7FFFFFE0 bytes, which still fits the 32-bit byte length of a BSTR.
    if (uint64_t(cur) + uint64_t(nLen) > 0x3FFFFFF0u) return E_OUTOFMEMORY;
    BSTR b = SysAllocStringLen(nullptr, cur + UINT(nLen));
    if (!b) return E_OUTOFMEMORY;
    if (cur) std::memcpy(b, m_str, cur * sizeof(OLECHAR));
    if (nLen) std::memcpy(b + cur, lpsz, size_t(nLen) * sizeof(OLECHAR));
    SysFreeString(m_str);
    m_str = b;
    return S_OK;
  }
  HRESULT Append(LPCOLESTR lpsz) noexcept {
    return lpsz ? Append(lpsz, int(std::char_traits<char16_t>::length(lpsz))) : S_OK;
  }
  HRESULT Append(const CComBSTR& s) noexcept { return Append(s.m_str, int(s.Length())); }
  HRESULT AppendBSTR(BSTR s) noexcept { return Append(s, int(SysStringLen(s))); }
  HRESULT Append(char16_t ch) noexcept { return Append(&ch, 1); }

  CComBSTR& operator+=(const CComBSTR& s) {
    if (FAILED(Append(s))) AtlThrow(E_OUTOFMEMORY);
    return *this;
  }
  CComBSTR& operator+=(LPCOLESTR s) {
    if (FAILED(Append(s))) AtlThrow(E_OUTOFMEMORY);
    return *this;
  }

  // Whole-length ordinal comparisons; null equals empty.
  bool operator==(const CComBSTR& s) const noexcept { return View() == s.View(); }
  bool operator!=(const CComBSTR& s) const noexcept { return !(*this == s); }
  bool operator==(LPCOLESTR s) const noexcept { return View() == std::u16string_view(s ? s : u""); }
  bool operator!=(LPCOLESTR s) const noexcept { return !(*this == s); }
  // Tests for the null state alone: an allocated empty string equals u"" but not nullptr.
  bool operator==(std::nullptr_t) const noexcept { return m_str == nullptr; }
  bool operator<(const CComBSTR& s) const noexcept { return View() < s.View(); }

  std::u16string_view View() const noexcept { return std::u16string_view(m_str ? m_str : u"", Length()); }

  BSTR m_str;

 private:
  void Make(BSTR b) {
    if (!b) AtlThrow(E_OUTOFMEMORY);
    m_str = b;
  }
};
