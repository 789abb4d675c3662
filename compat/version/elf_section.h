// Reads one named section of an ELF file without loading the file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compat/base/types.h"

namespace compat::version_detail {

// ERROR_SUCCESS with the section's bytes in `out`; ERROR_RESOURCE_TYPE_NOT_FOUND when the
// file has no section of that name; ERROR_BAD_FORMAT when the file is not a well-formed ELF
// file (or the section is larger than maxBytes); the open error otherwise. Every offset
// and size is checked against the file before it is used.
DWORD ReadElfSection(const std::string& path, std::string_view name, size_t maxBytes, std::vector<uint8_t>& out);

}  // namespace compat::version_detail
