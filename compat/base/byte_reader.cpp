/*
 * Reads integers and byte runs from a span at offsets the caller gives, checking each read against
 * the span's size. The reads go through Take, which records a miss in failed_; nothing here clears
 * it, so the flag covers a whole series of reads. Remaining and Tail leave the flag alone and
 * answer an offset past the end with 0 or an empty span. The multi-byte integers follow order_.
 */
#include "compat/base/byte_reader.h"

namespace compat {

bool ByteReader::Holds(uint64_t offset, uint64_t count) const {
  const uint64_t size = bytes_.size();
  // Subtracts instead of adding, as offset + count could wrap around. With size 10, offset 8 and
  // count 3, the test 3 <= 2 fails.
  return offset <= size && count <= size - offset;
}

uint64_t ByteReader::Remaining(uint64_t offset) const {
  const uint64_t size = bytes_.size();
  return offset < size ? size - offset : 0;
}

std::span<const uint8_t> ByteReader::Tail(uint64_t offset) const {
  if (offset >= bytes_.size()) return {};
  return bytes_.subspan(static_cast<size_t>(offset));
}

bool ByteReader::Take(uint64_t offset, uint64_t count) {
  if (Holds(offset, count)) return true;
  failed_ = true;
  return false;
}

const uint8_t* ByteReader::Field(uint64_t offset, uint64_t count) {
  // A field is at least one byte wide, so one that fits never points at null.
  return Take(offset, count) ? bytes_.data() + offset : nullptr;
}

std::optional<uint8_t> ByteReader::U8(uint64_t offset) {
  const uint8_t* p = Field(offset, 1);
  if (p == nullptr) return std::nullopt;
  return p[0];
}

std::optional<uint16_t> ByteReader::U16(uint64_t offset) {
  const uint8_t* p = Field(offset, 2);
  if (p == nullptr) return std::nullopt;
  // Bytes 12 34 give 0x1234 here and 0x3412 below.
  if (order_ == ByteOrder::kBigEndian) return static_cast<uint16_t>(p[0] << 8 | p[1]);
  return static_cast<uint16_t>(p[1] << 8 | p[0]);
}

std::optional<uint32_t> ByteReader::U32(uint64_t offset) {
  const uint8_t* p = Field(offset, 4);
  if (p == nullptr) return std::nullopt;
  if (order_ == ByteOrder::kBigEndian) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
  }
  return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | uint32_t{p[0]};
}

std::optional<int32_t> ByteReader::I32(uint64_t offset) {
  const std::optional<uint32_t> v = U32(offset);
  if (!v) return std::nullopt;
  return static_cast<int32_t>(*v);
}

std::optional<std::span<const uint8_t>> ByteReader::Bytes(uint64_t offset, uint64_t count) {
  if (!Take(offset, count)) return std::nullopt;
  return bytes_.subspan(static_cast<size_t>(offset), static_cast<size_t>(count));
}

}  // namespace compat
