// _bstr_t: a reference-counted owner of one BSTR, with a UTF-8 view made on demand.
// Copies share the string; a failed allocation raises _com_error(E_OUTOFMEMORY).
#pragma once

#include <atomic>

#include "compat/com/bstr.h"
#include "compat/com/unknown.h"

class _variant_t;

[[noreturn]] void _com_issue_error(HRESULT hr);

class _bstr_t {
 public:
  _bstr_t() noexcept : data_(nullptr) {}
  _bstr_t(const _bstr_t& s) noexcept;
  _bstr_t(_bstr_t&& s) noexcept : data_(s.data_) { s.data_ = nullptr; }
  // UTF-8 text (the "ANSI" code page).
  _bstr_t(const char* s);
  _bstr_t(const char16_t* s);
  _bstr_t(const _variant_t& var);
  // Takes bstr over when fCopy is false, else copies it (embedded zeros included).
  _bstr_t(BSTR bstr, bool fCopy);
  ~_bstr_t() noexcept;

  _bstr_t& operator=(const _bstr_t& s) noexcept;
  _bstr_t& operator=(_bstr_t&& s) noexcept;
  _bstr_t& operator=(const char* s);
  _bstr_t& operator=(const char16_t* s);
  _bstr_t& operator=(const _variant_t& var);

  _bstr_t& operator+=(const _bstr_t& s);
  _bstr_t operator+(const _bstr_t& s) const;
  friend _bstr_t operator+(const char* a, const _bstr_t& b);
  friend _bstr_t operator+(const char16_t* a, const _bstr_t& b);

  operator const char16_t*() const noexcept;
  operator char16_t*() const noexcept;
  // The text in UTF-8, kept until the string changes.
  operator const char*() const;
  operator char*() const;

  bool operator!() const noexcept;
  // Ordinal comparisons over the whole length; a null string equals the empty one.
  bool operator==(const _bstr_t& s) const noexcept;
  bool operator!=(const _bstr_t& s) const noexcept { return !(*this == s); }
  bool operator<(const _bstr_t& s) const noexcept { return Compare(s) < 0; }
  bool operator>(const _bstr_t& s) const noexcept { return Compare(s) > 0; }
  bool operator<=(const _bstr_t& s) const noexcept { return Compare(s) <= 0; }
  bool operator>=(const _bstr_t& s) const noexcept { return Compare(s) >= 0; }
  bool operator==(const char16_t* s) const;
  bool operator!=(const char16_t* s) const { return !(*this == s); }

  // A new BSTR the caller owns (fCopy), or the held one (still owned here).
  BSTR copy(bool fCopy = true) const;
  unsigned int length() const noexcept;
  // Replaces the text with a copy of s.
  void Assign(BSTR s);
  // The held BSTR, which the caller may free and replace through the reference.
  BSTR& GetBSTR();
  // Empties the string and gives the address of its BSTR, for out-arguments.
  BSTR* GetAddress();
  void Attach(BSTR s);
  BSTR Detach() noexcept;

 private:
  struct Data;
  int Compare(const _bstr_t& s) const noexcept;
  void Release() noexcept;
  // A string of its own, which is not shared, so it may be changed in place.
  Data* Unshared();

  Data* data_;
};
