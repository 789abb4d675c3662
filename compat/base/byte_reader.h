// Fixed-width fields read from bytes that came from outside: a file, a payload, a resource.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace compat {

enum class ByteOrder : uint8_t { kLittleEndian, kBigEndian };

// Reads at absolute offsets into a span, in one byte order. Every read is checked against
// the end, with offsets and counts taken as 64-bit so that no sum can wrap: a field that
// does not lie wholly inside answers nullopt. The first such read is also remembered, so a
// parser may read a run of fields with value_or and ask failed() once before using them.
class ByteReader {
 public:
  ByteReader() = default;
  ByteReader(std::span<const uint8_t> bytes, ByteOrder order) : bytes_(bytes), order_(order) {}

  size_t size() const { return bytes_.size(); }
  ByteOrder order() const { return order_; }
  void set_order(ByteOrder order) { order_ = order; }

  // Whether [offset, offset + count) lies inside. Asking never fails the reader.
  bool Holds(uint64_t offset, uint64_t count) const;
  // How many bytes lie from offset to the end; 0 past it.
  uint64_t Remaining(uint64_t offset) const;
  // The bytes from offset to the end; empty past it.
  std::span<const uint8_t> Tail(uint64_t offset) const;

  std::optional<uint8_t> U8(uint64_t offset);
  std::optional<uint16_t> U16(uint64_t offset);
  std::optional<uint32_t> U32(uint64_t offset);
  std::optional<int32_t> I32(uint64_t offset);
  // count bytes at offset, where they lie.
  std::optional<std::span<const uint8_t>> Bytes(uint64_t offset, uint64_t count);

  // True once a read did not fit.
  bool failed() const { return failed_; }

 private:
  // Whether the range fits; one that does not fails the reader.
  bool Take(uint64_t offset, uint64_t count);
  const uint8_t* Field(uint64_t offset, uint64_t count);

  std::span<const uint8_t> bytes_;
  ByteOrder order_ = ByteOrder::kLittleEndian;
  bool failed_ = false;
};

}  // namespace compat
