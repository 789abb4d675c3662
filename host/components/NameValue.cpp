/*
 * Keeps a name and a value as text behind a COM object, each read and replaced under the object's
 * lock; neither is checked on the way in.
 */
#include "host/components/NameValue.h"

#include "compat/atl/make_com_object.h"
#include "host/common/ComText.h"

namespace haulhost {

HRESULT NameValue::Create(std::u16string_view name, std::u16string_view value, INameValue** pair) {
  return MakeComObject<NameValue>(pair, [&](NameValue& object) {
    // The views are copied, so the caller's text need not outlive the call.
    object.name_ = std::u16string(name);
    object.value_ = std::u16string(value);
  });
}

HRESULT NameValue::get_Name(BSTR* out) {
  ObjectLock lock(this);
  return ReturnBstr(name_, out);
}
HRESULT NameValue::put_Name(BSTR v) {
  ObjectLock lock(this);
  name_ = std::u16string(BstrView(v));
  return S_OK;
}
HRESULT NameValue::get_Value(BSTR* out) {
  ObjectLock lock(this);
  return ReturnBstr(value_, out);
}
HRESULT NameValue::put_Value(BSTR v) {
  ObjectLock lock(this);
  value_ = std::u16string(BstrView(v));
  return S_OK;
}

}  // namespace haulhost
