// What a format's header read needs of a file, read by following the format's own segment
// lengths and directory offsets rather than reading the whole file. The bytes stand at
// their offsets in a buffer of the section's length; everything not read is zero and, never
// touched, costs no memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "imagelib/core/ImageTypes.h"

struct HeaderBytes {
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, Free> data;
  size_t size = 0;         // the section's length
  uint64_t bytesRead = 0;  // what was actually read from the file
};

// The walks bound what they read in total; past the bound the rest reads as zero and the
// header read fails on it.
inline constexpr uint64_t kMaxHeaderBytes = 16u << 20;

// False when the format has no walk (the caller reads the section as before), the file
// cannot be read, or the section is empty or 4 GiB or more. `length` 0: to the end of the
// file.
bool ReadHeaderBytes(const char16_t* path, uint64_t offset, uint64_t length, ImageFormatId format,
                     HeaderBytes* out);

// What format detection needs of a section: its first kSignaturePrefix bytes and, when it
// starts as a JPEG, the segment chain the JPEG test follows. `prefix` gets how many of the
// leading bytes were read. False when the file cannot be read or the section is empty or
// 4 GiB or more.
inline constexpr size_t kSignaturePrefix = 64 * 1024;
bool ReadSignatureBytes(const char16_t* path, uint64_t offset, uint64_t length, HeaderBytes* out, size_t* prefix);
