// Small reference-counted stand-ins for the host's descriptor and name/value objects.
#pragma once

#include <string>

#include "compat/com/com.h"
#include "idl/NameValue.h"
#include "idl/ProtocolInfo.h"
#include "tests/support/CountedObject.h"

namespace fake {

using haulserv::test::CountedObject;

// Reference-counted objects that hold text fixed at construction and hand it out through COM
// getters, each time as a newly allocated BSTR that the caller must free. A test can set a failure
// code on an object to make one getter fail; setters and the properties not backed by text answer
// E_NOTIMPL.
inline HRESULT Give(const std::u16string& text, BSTR* out) {
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  // An empty text still yields a non-null BSTR, so null here means only that the allocation
  // failed.
  return *out ? S_OK : E_OUTOFMEMORY;
}

struct NameValue : CountedObject<INameValue> {
  std::u16string name, value;
  // Affects the name alone: with it set, get_Value still succeeds, so a reader can be made to fail
  // on the first of the two properties.
  HRESULT failName = S_OK;
  NameValue(std::u16string n, std::u16string v) : name(std::move(n)), value(std::move(v)) {}
  // When the set failure is returned, out is left untouched, so a caller must not read or free it
  // unless it was initialised.
  HRESULT get_Name(BSTR* out) override { return FAILED(failName) ? failName : Give(name, out); }
  HRESULT put_Name(BSTR) override { return E_NOTIMPL; }
  HRESULT get_Value(BSTR* out) override { return Give(value, out); }
  HRESULT put_Value(BSTR) override { return E_NOTIMPL; }
};

// Only the whole protocolInfo string is read back.
struct ProtocolInfo : CountedObject<IProtocolInfo> {
  std::u16string text;
  // Public and checked on each call, so a test can switch the failure on or off during the
  // object's life.
  HRESULT fail = S_OK;
  explicit ProtocolInfo(std::u16string t) : text(std::move(t)) {}
  HRESULT get_ProtocolInfo(BSTR* out) override { return FAILED(fail) ? fail : Give(text, out); }
  HRESULT put_ProtocolInfo(BSTR) override { return E_NOTIMPL; }
  // The single fields are not parsed out of the text; code that asks for one gets E_NOTIMPL and an
  // unwritten out-argument.
  HRESULT get_Protocol(BSTR*) override { return E_NOTIMPL; }
  HRESULT put_Protocol(BSTR) override { return E_NOTIMPL; }
  HRESULT get_Network(BSTR*) override { return E_NOTIMPL; }
  HRESULT put_Network(BSTR) override { return E_NOTIMPL; }
  HRESULT get_ContentFormat(BSTR*) override { return E_NOTIMPL; }
  HRESULT put_ContentFormat(BSTR) override { return E_NOTIMPL; }
  HRESULT get_AdditionalInfo(BSTR*) override { return E_NOTIMPL; }
  HRESULT put_AdditionalInfo(BSTR) override { return E_NOTIMPL; }
  HRESULT get_ProfileName(BSTR*) override { return E_NOTIMPL; }
  HRESULT put_ProfileName(BSTR) override { return E_NOTIMPL; }
  HRESULT get_TimeSeekSupported(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT put_TimeSeekSupported(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT get_RangeSupported(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT put_RangeSupported(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT get_PlaySpeeds(SAFEARRAY**) override { return E_NOTIMPL; }
  HRESULT put_PlaySpeeds(SAFEARRAY*) override { return E_NOTIMPL; }
  HRESULT get_ConversionIndicator(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT put_ConversionIndicator(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT get_DlnaFlags(BSTR*) override { return E_NOTIMPL; }
  HRESULT put_DlnaFlags(BSTR) override { return E_NOTIMPL; }
};

// An object that answers nothing beyond IUnknown.
struct Plain : CountedObject<IUnknown> {};

}  // namespace fake
