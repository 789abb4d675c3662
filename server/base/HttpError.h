// The failure of one request: raised inside request handling and by the readers, and turned
// into the answer's status by the handler. Every other value is answered "400".
#pragma once

enum _HAULSERV_HTTP_ERROR {
  HTTP_ERROR_BAD_REQUEST = 1,
  HTTP_ERROR_UNAUTHORIZED = 2,
  HTTP_ERROR_NOT_FOUND = 3,
  HTTP_ERROR_NOT_ACCEPTABLE = 4,
  HTTP_ERROR_RANGE_NOT_SATISFIABLE = 5,
};
