/*
 * Carries an HRESULT and an optional error object through a C++ throw. Each _com_error owns one
 * reference to its error object, taken over or added on construction and dropped on destruction.
 * The message text is built on first request and cached. The two raising functions end in a throw,
 * one of them after collecting the thread's error object.
 */
#include "compat/com/com_error.h"

#include "compat/base/platform.h"
#include "compat/base/text.h"

namespace {
constexpr uint32_t kDispatchFirst = 0x80040200u;
constexpr uint32_t kDispatchLast = 0x8004FFFFu;
}  // namespace

_com_error::_com_error(HRESULT hr, IErrorInfo* perrinfo, bool fAddRef) noexcept : hr_(hr), info_(perrinfo) {
  if (info_ && fAddRef) info_->AddRef();
}

_com_error::_com_error(const _com_error& that) noexcept : hr_(that.hr_), info_(that.info_) {
  if (info_) info_->AddRef();
}

_com_error::~_com_error() {
  if (info_) info_->Release();
}

_com_error& _com_error::operator=(const _com_error& that) noexcept {
  if (this != &that) {
    if (that.info_) that.info_->AddRef();
    if (info_) info_->Release();
    hr_ = that.hr_;
    info_ = that.info_;
    // The cached text belongs to the old code; once empty, ErrorMessage builds it again.
    message_.clear();
  }
  return *this;
}

IErrorInfo* _com_error::ErrorInfo() const noexcept {
  if (info_) info_->AddRef();
  return info_;
}

_bstr_t _com_error::Source() const {
  if (!info_) return _bstr_t();
  BSTR s = nullptr;
  if (FAILED(info_->GetSource(&s))) return _bstr_t();
  // The getter's BSTR belongs to the caller, so the wrapper takes it over and frees it.
  return _bstr_t(s, false);
}

_bstr_t _com_error::Description() const {
  if (!info_) return _bstr_t();
  BSTR s = nullptr;
  if (FAILED(info_->GetDescription(&s))) return _bstr_t();
  return _bstr_t(s, false);
}

const char16_t* _com_error::ErrorMessage() const {
  if (message_.empty()) {
    message_ = compat::SystemMessageText(hr_);
    if (message_.empty()) {
      WORD w = WCode();
      if (w != 0)
        message_ = u"IDispatch error #" + compat::ToWide(w);
      else
        message_ = u"Unknown error 0x" + compat::ToWideHex(static_cast<uint32_t>(hr_), true);
    }
  }
  return message_.c_str();
}

HRESULT _com_error::WCodeToHRESULT(WORD wCode) noexcept {
  // 0xFDFF maps to 0x8004FFFF, the end of the range, so larger codes are held there instead of
  // running past it.
  return wCode >= 0xFE00 ? static_cast<HRESULT>(kDispatchLast) : static_cast<HRESULT>(kDispatchFirst + wCode);
}

WORD _com_error::HRESULTToWCode(HRESULT hr) noexcept {
  uint32_t u = static_cast<uint32_t>(hr);
  // 0x80040200 itself also gives 0, the same answer as a code outside the range.
  return (u >= kDispatchFirst && u <= kDispatchLast) ? static_cast<WORD>(u - kDispatchFirst) : 0;
}

void _com_issue_error(HRESULT hr) { throw _com_error(hr); }

void _com_issue_errorex(HRESULT hr, IUnknown* punk, REFIID riid) {
  IErrorInfo* info = nullptr;
  if (punk) {
    ISupportErrorInfo* support = nullptr;
    if (SUCCEEDED(punk->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support))) && support) {
      // GetErrorInfo passes its reference on, and the exception below takes it over without
      // another AddRef.
      if (support->InterfaceSupportsErrorInfo(riid) == S_OK && GetErrorInfo(0, &info) != S_OK) info = nullptr;
      support->Release();
    }
  }
  throw _com_error(hr, info);
}
