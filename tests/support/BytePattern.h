// The bytes the tests write into files and streams to tell each position from its neighbours.
#pragma once

#include <cstddef>
#include <string>

namespace haulserv::test {

inline std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  return bytes;
}

}  // namespace haulserv::test
