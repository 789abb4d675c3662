/*
 * Implements a string handle whose copies point at one counted Data block, which owns the BSTR and
 * a cached UTF-8 form. Constructors build a block, and most assignments build a temporary and move
 * it in, so the old text stays in place if building throws. Reading goes through View, which
 * treats a missing block and a null BSTR alike as empty text. Calls that expose the BSTR for
 * change first make sure that the block is not shared. Blocks are freed by whichever handle drops
 * the last reference.
 */
#include "compat/com/bstr_t.h"

#include <cstring>
#include <new>
#include <string>

#include "compat/base/utf.h"
#include "compat/com/variant_t.h"

// The block shared by copies of a string. It starts with one reference, that of the handle
// creating it, and frees both forms of the text when deleted. wide may be null.
struct _bstr_t::Data {
  explicit Data(BSTR s) : wide(s) {}
  ~Data() {
    SysFreeString(wide);
    delete[] narrow;
  }
  BSTR wide;
  // Made by the first conversion to const char* and owned here, so the pointer given out lasts no
  // longer than this block or the next Unshared call on its sole owner.
  mutable char* narrow = nullptr;
  std::atomic<unsigned long> refs{1};
};

namespace {

BSTR CopyOrThrow(const char16_t* s, size_t len) {
  BSTR b = SysAllocStringLen(s, static_cast<UINT>(len));
  if (!b) _com_issue_error(E_OUTOFMEMORY);
  return b;
}

// The length comes from the BSTR prefix, so embedded zeros are part of the view.
std::u16string_view View(BSTR s) { return std::u16string_view(s ? s : u"", SysStringLen(s)); }

}  // namespace

_bstr_t::_bstr_t(const _bstr_t& s) noexcept : data_(s.data_) {
  if (data_) ++data_->refs;
}

_bstr_t::_bstr_t(const char* s) : data_(nullptr) {
  if (!s) return;
  std::u16string w = compat::Utf8ToUtf16Lossy(s);
  BSTR b = CopyOrThrow(w.data(), w.size());
  data_ = new (std::nothrow) Data(b);
  // No Data exists yet to own b, so it must be freed by hand before throwing.
  if (!data_) {
    SysFreeString(b);
    _com_issue_error(E_OUTOFMEMORY);
  }
}

_bstr_t::_bstr_t(const char16_t* s) : data_(nullptr) {
  if (!s) return;
  BSTR b = CopyOrThrow(s, std::char_traits<char16_t>::length(s));
  data_ = new (std::nothrow) Data(b);
  if (!data_) {
    SysFreeString(b);
    _com_issue_error(E_OUTOFMEMORY);
  }
}

_bstr_t::_bstr_t(BSTR bstr, bool fCopy) : data_(nullptr) {
  BSTR b = bstr;
  if (fCopy && bstr) {
    // Copying by byte count keeps embedded zeros and an odd trailing byte, which a copy by
    // characters would drop.
    b = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(bstr), SysStringByteLen(bstr));
    if (!b) _com_issue_error(E_OUTOFMEMORY);
  }
  data_ = new (std::nothrow) Data(b);
  if (!data_) {
    // Taken over means owned, even when the wrapper cannot be made.
    SysFreeString(b);
    _com_issue_error(E_OUTOFMEMORY);
  }
}

_bstr_t::_bstr_t(const _variant_t& var) : data_(nullptr) {
  // The variant keeps its own string, hence the copy. Other types are converted into a temporary
  // variant, whose string is then taken over without a second copy.
  if (var.vt == VT_BSTR) {
    *this = _bstr_t(var.bstrVal, true);
    return;
  }
  _variant_t text;
  HRESULT hr = VariantChangeType(&text, &var, 0, VT_BSTR);
  if (FAILED(hr)) _com_issue_error(hr);
  *this = _bstr_t(text.Detach().bstrVal, false);
}

_bstr_t::~_bstr_t() noexcept { Release(); }

void _bstr_t::Release() noexcept {
  if (data_ && --data_->refs == 0) delete data_;
  data_ = nullptr;
}

_bstr_t& _bstr_t::operator=(const _bstr_t& s) noexcept {
  // Handles already sharing a block, self-assignment included, need no work. Releasing first in
  // that case could delete the block about to be used.
  if (data_ != s.data_) {
    Release();
    data_ = s.data_;
    if (data_) ++data_->refs;
  }
  return *this;
}

_bstr_t& _bstr_t::operator=(_bstr_t&& s) noexcept {
  if (this != &s) {
    Release();
    data_ = s.data_;
    s.data_ = nullptr;
  }
  return *this;
}

_bstr_t& _bstr_t::operator=(const char* s) { return *this = _bstr_t(s); }
_bstr_t& _bstr_t::operator=(const char16_t* s) { return *this = _bstr_t(s); }
_bstr_t& _bstr_t::operator=(const _variant_t& var) { return *this = _bstr_t(var); }

_bstr_t& _bstr_t::operator+=(const _bstr_t& s) { return *this = *this + s; }

_bstr_t _bstr_t::operator+(const _bstr_t& s) const {
  std::u16string_view a = View(data_ ? data_->wide : nullptr), b = View(s.data_ ? s.data_->wide : nullptr);
  // Keeps the sum within what fits a UINT and the BSTR byte limit: 0x3FFFFFF0 characters are
  // 0x7FFFFFE0 bytes.
  if (a.size() + b.size() > 0x3FFFFFF0u) _com_issue_error(E_OUTOFMEMORY);
  // A null source gives a zero-filled, terminated buffer of the full length, and the two copies
  // then fill it by length, so embedded zeros survive.
  BSTR r = SysAllocStringLen(nullptr, static_cast<UINT>(a.size() + b.size()));
  if (!r) _com_issue_error(E_OUTOFMEMORY);
  if (!a.empty()) std::memcpy(r, a.data(), a.size() * sizeof(char16_t));
  if (!b.empty()) std::memcpy(r + a.size(), b.data(), b.size() * sizeof(char16_t));
  return _bstr_t(r, false);
}

_bstr_t operator+(const char* a, const _bstr_t& b) { return _bstr_t(a) + b; }
_bstr_t operator+(const char16_t* a, const _bstr_t& b) { return _bstr_t(a) + b; }

_bstr_t::operator const char16_t*() const noexcept { return data_ ? data_->wide : nullptr; }
_bstr_t::operator char16_t*() const noexcept { return data_ ? data_->wide : nullptr; }

_bstr_t::operator const char*() const {
  if (!data_) return nullptr;
  // Converted once and then reused. The copy includes the terminator, and a reader relying on that
  // terminator stops at the first embedded zero.
  if (!data_->narrow) {
    std::string u = compat::Utf16ToUtf8Lossy(View(data_->wide));
    char* n = new (std::nothrow) char[u.size() + 1];
    if (!n) _com_issue_error(E_OUTOFMEMORY);
    std::memcpy(n, u.c_str(), u.size() + 1);
    data_->narrow = n;
  }
  return data_->narrow;
}

_bstr_t::operator char*() const { return const_cast<char*>(static_cast<const char*>(*this)); }

// True for a missing string, not for an allocated one of length zero.
bool _bstr_t::operator!() const noexcept { return !data_ || !data_->wide; }

int _bstr_t::Compare(const _bstr_t& s) const noexcept {
  std::u16string_view a = View(data_ ? data_->wide : nullptr), b = View(s.data_ ? s.data_->wide : nullptr);
  return a.compare(b);
}

bool _bstr_t::operator==(const _bstr_t& s) const noexcept { return Compare(s) == 0; }

bool _bstr_t::operator==(const char16_t* s) const {
  return View(data_ ? data_->wide : nullptr) == std::u16string_view(s ? s : u"");
}

BSTR _bstr_t::copy(bool fCopy) const {
  BSTR s = data_ ? data_->wide : nullptr;
  if (!fCopy || !s) return s;
  BSTR c = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(s), SysStringByteLen(s));
  if (!c) _com_issue_error(E_OUTOFMEMORY);
  return c;
}

unsigned int _bstr_t::length() const noexcept { return data_ ? SysStringLen(data_->wide) : 0; }

void _bstr_t::Assign(BSTR s) { *this = _bstr_t(s, true); }

// A sole owner keeps its block but drops the UTF-8 cache, since the caller may change the text.
// Otherwise the handle moves to a copy. The result is never null: even an empty handle gets a
// block, with a null BSTR in it.
_bstr_t::Data* _bstr_t::Unshared() {
  if (data_ && data_->refs == 1) {
    delete[] data_->narrow;
    data_->narrow = nullptr;
    return data_;
  }
  _bstr_t own(copy(true), false);
  *this = std::move(own);
  return data_;
}

BSTR& _bstr_t::GetBSTR() { return Unshared()->wide; }

BSTR* _bstr_t::GetAddress() {
  // Attaching null frees this handle's hold on the old text and still creates a block, so there is
  // a BSTR slot to point at.
  Attach(nullptr);
  return &data_->wide;
}

void _bstr_t::Attach(BSTR s) { *this = _bstr_t(s, false); }

BSTR _bstr_t::Detach() noexcept {
  if (!data_) return nullptr;
  BSTR s;
  if (data_->refs == 1) {
    s = data_->wide;
    // Without this, the Release below would free the string being handed out.
    data_->wide = nullptr;
  } else {
    // Others share it: hand out a copy so they keep theirs.
    s = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(data_->wide), SysStringByteLen(data_->wide));
  }
  Release();
  return s;
}
