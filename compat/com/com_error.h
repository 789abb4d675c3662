// _com_error: a failed HRESULT, raised as an exception, with the error object that came with it.
// It does not derive from std::exception, so a catch of std::exception never takes it.
#pragma once

#include <string>

#include "compat/com/bstr_t.h"
#include "compat/com/error_info.h"

class _com_error {
 public:
  // Takes over perrinfo (fAddRef false) or adds a reference of its own (fAddRef true).
  _com_error(HRESULT hr, IErrorInfo* perrinfo = nullptr, bool fAddRef = false) noexcept;
  _com_error(const _com_error& that) noexcept;
  virtual ~_com_error();
  _com_error& operator=(const _com_error& that) noexcept;

  HRESULT Error() const noexcept { return hr_; }
  // The dispatch error number of an HRESULT in 0x80040200..0x8004FFFF, else 0.
  WORD WCode() const noexcept { return HRESULTToWCode(hr_); }
  // The error object, AddRef'd for the caller; null when there is none.
  IErrorInfo* ErrorInfo() const noexcept;
  _bstr_t Source() const;
  _bstr_t Description() const;
  // The system's message for the code; else "IDispatch error #<n>" for the dispatch range;
  // else "Unknown error 0x<HRESULT>".
  const char16_t* ErrorMessage() const;

  static HRESULT WCodeToHRESULT(WORD wCode) noexcept;
  static WORD HRESULTToWCode(HRESULT hr) noexcept;

 private:
  HRESULT hr_;
  IErrorInfo* info_;
  mutable std::u16string message_;
};

// Raise a _com_error; the second form takes the thread's error object when the object says it
// supports error information for that interface.
[[noreturn]] void _com_issue_error(HRESULT hr);
[[noreturn]] void _com_issue_errorex(HRESULT hr, IUnknown* punk, REFIID riid);
