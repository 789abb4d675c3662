// Bounded reads from a picture file. The first bytes are read once; anything further is
// read on demand, a small piece at a time, so no header can make a reader take more than
// it asks for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "compat/base/byte_reader.h"
#include "compat/base/types.h"

namespace compat::gdiplus {

class ByteSource {
 public:
  // Opens an existing file for reading; null with the Win32 error when it cannot.
  static std::unique_ptr<ByteSource> Open(const WCHAR* path, DWORD* error);
  // Over a file the caller opened for reading and keeps; its file pointer moves.
  static std::unique_ptr<ByteSource> OnOpenFile(HANDLE file, DWORD* error);
  // Over bytes already in memory.
  explicit ByteSource(std::vector<uint8_t> bytes);
  ~ByteSource();
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;

  static constexpr size_t kMaxRead = 1 << 20;

  uint64_t Size() const { return size_; }
  // All n bytes at offset, or false (past the end, n over kMaxRead, or a read error).
  bool Read(uint64_t offset, void* out, size_t n);

 private:
  ByteSource(HANDLE file, uint64_t size);
  HANDLE file_ = nullptr;
  bool ownsFile_ = true;
  uint64_t size_ = 0;
  std::vector<uint8_t> prefix_;
};

// Reads fixed-width fields of a source in one byte order, each fetched from the source and
// taken apart by a checked byte reader. The first failed read is remembered: a parser reads
// what it needs and checks ok() once.
class FieldReader {
 public:
  FieldReader(ByteSource& source, ByteOrder order) : source_(source), order_(order) {}
  uint8_t U8(uint64_t offset);
  uint16_t U16(uint64_t offset);
  uint32_t U32(uint64_t offset);
  int32_t I32(uint64_t offset) { return static_cast<int32_t>(U32(offset)); }
  bool Bytes(uint64_t offset, void* out, size_t n);
  bool ok() const { return ok_; }
  void set_order(ByteOrder order) { order_ = order; }
  ByteSource& source() { return source_; }

 private:
  ByteSource& source_;
  ByteOrder order_;
  bool ok_ = true;
};

}  // namespace compat::gdiplus
