// _variant_t: a VARIANT that owns its value. Failures raise _com_error.
#pragma once

#include "compat/com/bstr_t.h"
#include "compat/com/com_error.h"
#include "compat/com/dispatch.h"
#include "compat/com/variant.h"

class _variant_t : public VARIANT {
 public:
  _variant_t() noexcept { VariantInit(this); }
  _variant_t(const VARIANT& varSrc);
  _variant_t(const VARIANT* pSrc);
  _variant_t(const _variant_t& varSrc);
  _variant_t(_variant_t&& varSrc) noexcept;
  // Takes varSrc's value over (leaving it VT_EMPTY) when fCopy is false.
  _variant_t(VARIANT& varSrc, bool fCopy);
  // VT_I2 or VT_BOOL.
  _variant_t(SHORT sSrc, VARTYPE vtSrc = VT_I2);
  // VT_I4, VT_INT, VT_ERROR or VT_BOOL.
  _variant_t(LONG lSrc, VARTYPE vtSrc = VT_I4);
  _variant_t(FLOAT fltSrc) noexcept;
  // VT_R8 or VT_DATE.
  _variant_t(DOUBLE dblSrc, VARTYPE vtSrc = VT_R8);
  _variant_t(const CY& cySrc) noexcept;
  _variant_t(const _bstr_t& bstrSrc);
  _variant_t(const char16_t* pSrc);
  _variant_t(const char* pSrc);
  _variant_t(IDispatch* pSrc, bool fAddRef = true) noexcept;
  _variant_t(bool boolSrc) noexcept;
  _variant_t(IUnknown* pSrc, bool fAddRef = true) noexcept;
  _variant_t(BYTE bSrc) noexcept;
  _variant_t(CHAR cSrc) noexcept;
  _variant_t(USHORT usSrc) noexcept;
  _variant_t(ULONG ulSrc) noexcept;
  _variant_t(int64_t i8Src) noexcept;
  _variant_t(uint64_t ui8Src) noexcept;
  _variant_t(long long i8Src) noexcept : _variant_t(int64_t(i8Src)) {}
  _variant_t(unsigned long long ui8Src) noexcept : _variant_t(uint64_t(ui8Src)) {}
  ~_variant_t() noexcept { VariantClear(this); }

  _variant_t& operator=(const VARIANT& varSrc);
  _variant_t& operator=(const _variant_t& varSrc);
  _variant_t& operator=(_variant_t&& varSrc) noexcept;
  _variant_t& operator=(const _bstr_t& bstrSrc);
  _variant_t& operator=(const char16_t* pSrc);
  _variant_t& operator=(const char* pSrc);
  _variant_t& operator=(LONG lSrc);
  _variant_t& operator=(DOUBLE dblSrc);
  _variant_t& operator=(bool boolSrc);
  _variant_t& operator=(IUnknown* pSrc);
  _variant_t& operator=(IDispatch* pSrc);

  // The value converted (VariantChangeType) to the type asked for.
  operator SHORT() const;
  operator LONG() const;
  operator ULONG() const;
  operator int64_t() const;
  operator uint64_t() const;
  operator FLOAT() const;
  operator DOUBLE() const;
  operator bool() const;
  operator BYTE() const;
  operator _bstr_t() const;
  // AddRef'd for the caller.
  operator IUnknown*() const;
  operator IDispatch*() const;

  // Same type and value; strings by content, interfaces by pointer.
  bool operator==(const VARIANT& v) const noexcept;
  // Two of these compare here, not through C++20's reversed form of the one above.
  bool operator==(const _variant_t& v) const noexcept { return *this == static_cast<const VARIANT&>(v); }
  bool operator!=(const VARIANT& v) const noexcept { return !(*this == v); }

  void Clear();
  void Attach(VARIANT& varSrc);
  VARIANT Detach() noexcept;
  VARIANT& GetVARIANT() noexcept { return *this; }
  // Clears the value and gives its address, for out-arguments.
  VARIANT* GetAddress();
  // Converts in place, or sets this to pSrc converted.
  void ChangeType(VARTYPE vartype, const _variant_t* pSrc = nullptr);
  void SetString(const char* pSrc);

 private:
  _variant_t Converted(VARTYPE vt) const;
};
