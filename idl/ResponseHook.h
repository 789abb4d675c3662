// The host's response hook: given to IZrvStreamhaulServer::SetResponseHook as an
// IResponseHook, applied to each answer as an IResponseHeaderHook.
#pragma once

#include "compat/com/com.h"

namespace HttpSvrLib {
struct IHttpResponseHeaders;
}

struct IResponseHook : IUnknown {
  static constexpr IID kIid = compat::MakeGuid("{4E10DD41-FEE8-4A82-8CEC-2BC742F06BFD}");
};

struct IResponseHeaderHook : IUnknown {
  static constexpr IID kIid = compat::MakeGuid("{C088C30F-DCA3-48AF-A941-0633DA768C2D}");
  // 3: the headers of one answer, to change before they are sent.
  virtual HRESULT ApplyToHeaders(HttpSvrLib::IHttpResponseHeaders* headers) = 0;
};
