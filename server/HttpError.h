// The failure of one HTTP request: raised inside request handling and turned into the
// answer's status. Thrown as the enumeration itself, so no other catch takes it.
#pragma once

#include <cstdint>

enum _HAULSERV_HTTP_ERROR : int32_t {
  HTTP_ERROR_BAD_REQUEST = 1,
  HTTP_ERROR_UNAUTHORIZED = 2,
  HTTP_ERROR_NOT_FOUND = 3,
  HTTP_ERROR_NOT_ACCEPTABLE = 4,
  HTTP_ERROR_RANGE_NOT_SATISFIABLE = 5,
};
