// The smallest ELF file (64-bit, little-endian) that carries one named section: the null
// section, the section-name table and the section itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

inline std::vector<uint8_t> ElfWithSection(std::string_view name, std::string_view contents) {
  std::vector<uint8_t> out;
  auto put = [&](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  const std::string names = std::string("\0.shstrtab\0", 11) + std::string(name) + '\0';
  const uint64_t namesAt = 64, dataAt = namesAt + names.size();
  const uint64_t tableAt = (dataAt + contents.size() + 7) & ~uint64_t{7};

  // The file header.
  out.insert(out.end(), {0x7F, 'E', 'L', 'F', 2, 1, 1, 0});
  out.resize(16, 0);
  put(1, 2);   // relocatable
  put(62, 2);  // x86-64
  put(1, 4);
  put(0, 8);   // entry
  put(0, 8);   // program headers
  put(tableAt, 8);
  put(0, 4);
  put(64, 2);  // header size
  put(0, 2);
  put(0, 2);
  put(64, 2);  // section header size
  put(3, 2);   // sections
  put(1, 2);   // the name table's index
  out.insert(out.end(), names.begin(), names.end());
  out.insert(out.end(), contents.begin(), contents.end());
  out.resize(tableAt, 0);

  auto section = [&](uint32_t nameAt, uint32_t type, uint64_t at, uint64_t size) {
    put(nameAt, 4);
    put(type, 4);
    put(0, 8);  // flags
    put(0, 8);  // address
    put(at, 8);
    put(size, 8);
    put(0, 4);  // link
    put(0, 4);  // info
    put(1, 8);  // alignment
    put(0, 8);  // entry size
  };
  section(0, 0, 0, 0);
  section(1, 3, namesAt, names.size());
  section(11, 1, dataAt, contents.size());
  return out;
}

}  // namespace fuzz
