// CAtlException: an HRESULT raised by the class library. It does not derive from
// std::exception, so a catch of std::exception never takes it.
#pragma once

#include "compat/base/hresult.h"
#include "compat/base/platform.h"

class CAtlException {
 public:
  CAtlException() noexcept : m_hr(E_FAIL) {}
  CAtlException(HRESULT hr) noexcept : m_hr(hr) {}
  operator HRESULT() const noexcept { return m_hr; }

  HRESULT m_hr;
};

[[noreturn]] inline void AtlThrow(HRESULT hr) { throw CAtlException(hr); }

// The thread's last error as an HRESULT; E_FAIL when there is none.
[[noreturn]] inline void AtlThrowLastWin32() {
  DWORD err = GetLastError();
  AtlThrow(err ? HRESULT_FROM_WIN32(err) : E_FAIL);
}
