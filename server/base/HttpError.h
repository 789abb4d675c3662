// The failure of one request: raised inside request handling and by the readers, and turned
// into the answer's status by the handler. Every other value is answered "400".
#pragma once

#include "compat/base/hresult.h"

enum _HAULSERV_HTTP_ERROR {
  HTTP_ERROR_BAD_REQUEST = 1,
  HTTP_ERROR_UNAUTHORIZED = 2,
  HTTP_ERROR_NOT_FOUND = 3,
  HTTP_ERROR_NOT_ACCEPTABLE = 4,
  HTTP_ERROR_RANGE_NOT_SATISFIABLE = 5,
};

// The one way the request path and the readers raise a failed HRESULT: as the HRESULT itself,
// which the handler answers "400"; or, where the failure means something to the client, as
// that error instead. A success passes.
inline void Raise(HRESULT hr) {
  if (FAILED(hr)) throw hr;
}
inline void Raise(HRESULT hr, _HAULSERV_HTTP_ERROR instead) {
  if (FAILED(hr)) throw instead;
}
