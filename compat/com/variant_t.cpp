/*
 * Implements an owning wrapper over the plain VARIANT struct: construction acquires a value, and
 * the destructor releases it through VariantClear. Constructors first put the struct into a
 * defined state, then copy, allocate or take over a value and set the matching type tag. Most
 * typed assignments build a temporary and move it in, so they share the constructors' rules.
 * Conversion operators read the field directly when the tag already matches and otherwise go
 * through a converted temporary. Failed HRESULTs and rejected type tags leave as _com_error
 * exceptions, so code after such a check can rely on success.
 */
#include "compat/com/variant_t.h"

#include <cstring>

#include "compat/base/utf.h"

namespace {

// Only failure codes raise; success codes other than S_OK pass through unnoticed.
void Check(HRESULT hr) {
  if (FAILED(hr)) _com_issue_error(hr);
}

// A null input gives a null BSTR without an error, so a null from SysAllocString can only mean
// that memory ran out.
BSTR NewString(const char16_t* s) {
  if (!s) return nullptr;
  BSTR b = SysAllocString(s);
  if (!b) _com_issue_error(E_OUTOFMEMORY);
  return b;
}

BSTR NewStringUtf8(const char* s) {
  if (!s) return nullptr;
  std::u16string w = compat::Utf8ToUtf16Lossy(s);
  // The length is passed explicitly, so the BSTR gets exactly the converted UTF-16 units without a
  // search for a terminator.
  BSTR b = SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
  if (!b) _com_issue_error(E_OUTOFMEMORY);
  return b;
}

}  // namespace

_variant_t::_variant_t(const VARIANT& varSrc) {
  VariantInit(this);
  Check(VariantCopy(this, &varSrc));
}

_variant_t::_variant_t(const VARIANT* pSrc) {
  VariantInit(this);
  if (!pSrc) _com_issue_error(E_POINTER);
  Check(VariantCopy(this, pSrc));
}

_variant_t::_variant_t(const _variant_t& varSrc) : _variant_t(static_cast<const VARIANT&>(varSrc)) {}

_variant_t::_variant_t(_variant_t&& varSrc) noexcept {
  *static_cast<VARIANT*>(this) = varSrc;
  // VariantInit only resets the tag. VariantClear would free the string or interface that this
  // object has just taken over.
  VariantInit(&varSrc);
}

_variant_t::_variant_t(VARIANT& varSrc, bool fCopy) {
  VariantInit(this);
  if (fCopy) {
    Check(VariantCopy(this, &varSrc));
  } else {
    *static_cast<VARIANT*>(this) = varSrc;
    // Both structs hold the same pointers at this point, so the source must forget them or the
    // value would be released twice.
    VariantInit(&varSrc);
  }
}

_variant_t::_variant_t(SHORT sSrc, VARTYPE vtSrc) {
  VariantInit(this);
  if (vtSrc == VT_BOOL) {
    vt = VT_BOOL;
    // VARIANT_TRUE is -1, not 1, so the number is mapped rather than stored: an sSrc of 5 becomes
    // -1.
    boolVal = sSrc ? VARIANT_TRUE : VARIANT_FALSE;
  } else if (vtSrc == VT_I2) {
    vt = VT_I2;
    iVal = sSrc;
  } else {
    _com_issue_error(E_INVALIDARG);
  }
}

_variant_t::_variant_t(LONG lSrc, VARTYPE vtSrc) {
  VariantInit(this);
  switch (vtSrc) {
    case VT_I4:
      lVal = lSrc;
      break;
    case VT_INT:
      intVal = lSrc;
      break;
    case VT_ERROR:
      scode = lSrc;
      break;
    case VT_BOOL:
      boolVal = lSrc ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    default:
      _com_issue_error(E_INVALIDARG);
  }
  // One assignment serves the accepted cases, because the default branch throws and never arrives
  // here.
  vt = vtSrc;
}

_variant_t::_variant_t(FLOAT fltSrc) noexcept {
  VariantInit(this);
  vt = VT_R4;
  fltVal = fltSrc;
}

_variant_t::_variant_t(DOUBLE dblSrc, VARTYPE vtSrc) {
  VariantInit(this);
  // VT_DATE is also stored as a double, so both tags can share the 8 bytes written below.
  if (vtSrc != VT_R8 && vtSrc != VT_DATE) _com_issue_error(E_INVALIDARG);
  vt = vtSrc;
  dblVal = dblSrc;
}

_variant_t::_variant_t(const CY& cySrc) noexcept {
  VariantInit(this);
  vt = VT_CY;
  cyVal = cySrc;
}

_variant_t::_variant_t(const _bstr_t& bstrSrc) {
  VariantInit(this);
  // Asks for a separate copy, since this object will free its string on its own.
  BSTR b = bstrSrc.copy(true);
  vt = VT_BSTR;
  bstrVal = b;
}

// A null pointer still yields VT_BSTR, holding a null string, and not VT_EMPTY.
_variant_t::_variant_t(const char16_t* pSrc) {
  VariantInit(this);
  bstrVal = NewString(pSrc);
  vt = VT_BSTR;
}

_variant_t::_variant_t(const char* pSrc) {
  VariantInit(this);
  bstrVal = NewStringUtf8(pSrc);
  vt = VT_BSTR;
}

// With fAddRef false the caller's reference passes to this object. The destructor releases one
// reference in either case, so the caller must not release it again.
_variant_t::_variant_t(IDispatch* pSrc, bool fAddRef) noexcept {
  VariantInit(this);
  vt = VT_DISPATCH;
  pdispVal = pSrc;
  if (pSrc && fAddRef) pSrc->AddRef();
}

_variant_t::_variant_t(bool boolSrc) noexcept {
  VariantInit(this);
  vt = VT_BOOL;
  boolVal = boolSrc ? VARIANT_TRUE : VARIANT_FALSE;
}

_variant_t::_variant_t(IUnknown* pSrc, bool fAddRef) noexcept {
  VariantInit(this);
  vt = VT_UNKNOWN;
  punkVal = pSrc;
  if (pSrc && fAddRef) pSrc->AddRef();
}

_variant_t::_variant_t(BYTE bSrc) noexcept {
  VariantInit(this);
  vt = VT_UI1;
  bVal = bSrc;
}

_variant_t::_variant_t(CHAR cSrc) noexcept {
  VariantInit(this);
  vt = VT_I1;
  cVal = cSrc;
}

_variant_t::_variant_t(USHORT usSrc) noexcept {
  VariantInit(this);
  vt = VT_UI2;
  uiVal = usSrc;
}

_variant_t::_variant_t(ULONG ulSrc) noexcept {
  VariantInit(this);
  vt = VT_UI4;
  ulVal = ulSrc;
}

_variant_t::_variant_t(int64_t i8Src) noexcept {
  VariantInit(this);
  vt = VT_I8;
  llVal = i8Src;
}

_variant_t::_variant_t(uint64_t ui8Src) noexcept {
  VariantInit(this);
  vt = VT_UI8;
  ullVal = ui8Src;
}

_variant_t& _variant_t::operator=(const VARIANT& varSrc) {
  Check(VariantCopy(this, &varSrc));
  return *this;
}

_variant_t& _variant_t::operator=(const _variant_t& varSrc) { return *this = static_cast<const VARIANT&>(varSrc); }

_variant_t& _variant_t::operator=(_variant_t&& varSrc) noexcept {
  if (this != &varSrc) {
    // The old value goes first, as the struct copy below would overwrite its pointers and leak it.
    // The self check above keeps this from freeing the value about to be moved.
    VariantClear(this);
    *static_cast<VARIANT*>(this) = varSrc;
    VariantInit(&varSrc);
  }
  return *this;
}

// The temporary is complete before the move assignment clears the old value. If building it
// throws, this object is unchanged, and a source that points into the old value is still readable
// while it is copied. The assignments below work the same way.
_variant_t& _variant_t::operator=(const _bstr_t& bstrSrc) { return *this = _variant_t(bstrSrc); }
_variant_t& _variant_t::operator=(const char16_t* pSrc) { return *this = _variant_t(pSrc); }
_variant_t& _variant_t::operator=(const char* pSrc) { return *this = _variant_t(pSrc); }
_variant_t& _variant_t::operator=(LONG lSrc) { return *this = _variant_t(lSrc); }
_variant_t& _variant_t::operator=(DOUBLE dblSrc) { return *this = _variant_t(dblSrc); }
_variant_t& _variant_t::operator=(bool boolSrc) { return *this = _variant_t(boolSrc); }
_variant_t& _variant_t::operator=(IUnknown* pSrc) { return *this = _variant_t(pSrc); }
_variant_t& _variant_t::operator=(IDispatch* pSrc) { return *this = _variant_t(pSrc); }

// Converts into a fresh variant and leaves this one untouched; a value that cannot be converted
// raises. A VT_BSTR of "42" asked for as VT_I4 comes back with lVal 42.
_variant_t _variant_t::Converted(VARTYPE type) const {
  _variant_t out;
  Check(VariantChangeType(&out, this, 0, type));
  return out;
}

// The number is read from the temporary before it is destroyed, which is fine for scalars. Strings
// and interfaces need the Detach step used further down.
_variant_t::operator SHORT() const { return vt == VT_I2 ? iVal : Converted(VT_I2).iVal; }
_variant_t::operator LONG() const { return vt == VT_I4 ? lVal : Converted(VT_I4).lVal; }
_variant_t::operator ULONG() const { return vt == VT_UI4 ? ulVal : Converted(VT_UI4).ulVal; }
_variant_t::operator int64_t() const { return vt == VT_I8 ? llVal : Converted(VT_I8).llVal; }
_variant_t::operator uint64_t() const { return vt == VT_UI8 ? ullVal : Converted(VT_UI8).ullVal; }
_variant_t::operator FLOAT() const { return vt == VT_R4 ? fltVal : Converted(VT_R4).fltVal; }
_variant_t::operator DOUBLE() const { return vt == VT_R8 ? dblVal : Converted(VT_R8).dblVal; }
// Comparing with VARIANT_FALSE makes every nonzero boolVal true, not just -1.
_variant_t::operator bool() const { return (vt == VT_BOOL ? boolVal : Converted(VT_BOOL).boolVal) != VARIANT_FALSE; }
_variant_t::operator BYTE() const { return vt == VT_UI1 ? bVal : Converted(VT_UI1).bVal; }

_variant_t::operator _bstr_t() const {
  if (vt == VT_BSTR) return _bstr_t(bstrVal, true);
  _variant_t text = Converted(VT_BSTR);
  // Detach empties the temporary so its destructor frees nothing, and false lets the _bstr_t adopt
  // the string instead of copying it.
  return _bstr_t(text.Detach().bstrVal, false);
}

_variant_t::operator IUnknown*() const {
  if (vt == VT_UNKNOWN) {
    if (punkVal) punkVal->AddRef();
    return punkVal;
  }
  _variant_t u = Converted(VT_UNKNOWN);
  // The reference obtained by the conversion moves to the caller, matching the AddRef on the
  // direct path.
  return u.Detach().punkVal;
}

_variant_t::operator IDispatch*() const {
  if (vt == VT_DISPATCH) {
    if (pdispVal) pdispVal->AddRef();
    return pdispVal;
  }
  _variant_t d = Converted(VT_DISPATCH);
  return d.Detach().pdispVal;
}

bool _variant_t::operator==(const VARIANT& v) const noexcept { return compat::VariantValuesEqual(*this, v); }

// Clearing can fail, for instance on a locked array, and is reported here, while the destructor
// ignores the result.
void _variant_t::Clear() { Check(VariantClear(this)); }

void _variant_t::Attach(VARIANT& varSrc) {
  Clear();
  *static_cast<VARIANT*>(this) = varSrc;
  VariantInit(&varSrc);
}

VARIANT _variant_t::Detach() noexcept {
  // A plain VARIANT has no destructor, so whoever receives this copy must clear it.
  VARIANT v = *this;
  VariantInit(this);
  return v;
}

VARIANT* _variant_t::GetAddress() {
  // An out-argument is overwritten without being freed, so a value left in place would leak.
  Clear();
  return this;
}

void _variant_t::ChangeType(VARTYPE vartype, const _variant_t* pSrc) {
  Check(VariantChangeType(this, pSrc ? pSrc : this, 0, vartype));
}

void _variant_t::SetString(const char* pSrc) { *this = _variant_t(pSrc); }
