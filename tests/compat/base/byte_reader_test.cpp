/*
 * Checks reads from a five-byte buffer by offset, in both byte orders, up to its last byte and far
 * beyond. A read that doesn't fit returns nullopt and sets a failed flag that stays set, whereas
 * Holds, Remaining and Tail answer without touching it. The tables therefore build a new reader
 * for each case. Offsets near the top of the integer range make sure that no bounds check relies
 * on a sum that can wrap.
 */
#include "compat/base/byte_reader.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace {

using compat::ByteOrder;
using compat::ByteReader;

// The second and fourth bytes have their top bit set, so a wrong byte order or a wrong sign shows
// in the result.
constexpr uint8_t kBytes[] = {0x01, 0x82, 0x03, 0x84, 0x05};
// Kept as uint64_t, the type of the offsets, so the tables also compile where size_t is narrower.
constexpr uint64_t kSizeMax = std::numeric_limits<size_t>::max();
constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();

// Picks the reader method in ReadOne, so that one table can cover reads of different types.
enum class Width { k8, k16, k32, kSigned32 };

// The value read, widened, or nullopt for a read that did not fit.
std::optional<int64_t> ReadOne(ByteReader& r, Width width, uint64_t offset) {
  // Widening to int64_t keeps signed and unsigned apart: the bytes 82 03 84 05 in big-endian order
  // stay positive through U32 and come out negative through I32.
  switch (width) {
    case Width::k8: {
      auto v = r.U8(offset);
      return v ? std::optional<int64_t>(*v) : std::nullopt;
    }
    case Width::k16: {
      auto v = r.U16(offset);
      return v ? std::optional<int64_t>(*v) : std::nullopt;
    }
    case Width::k32: {
      auto v = r.U32(offset);
      return v ? std::optional<int64_t>(*v) : std::nullopt;
    }
    case Width::kSigned32: {
      auto v = r.I32(offset);
      return v ? std::optional<int64_t>(*v) : std::nullopt;
    }
  }
  return std::nullopt;
}

TEST(ByteReader, FieldsInBothOrdersAndAtTheEdge) {
  struct Case {
    ByteOrder order;
    Width width;
    uint64_t offset;
    std::optional<int64_t> want;
  } cases[] = {
      {ByteOrder::kLittleEndian, Width::k8, 0, 0x01},
      {ByteOrder::kLittleEndian, Width::k8, 4, 0x05},  // the last byte
      {ByteOrder::kLittleEndian, Width::k8, 5, std::nullopt},
      {ByteOrder::kLittleEndian, Width::k16, 0, 0x8201},
      {ByteOrder::kBigEndian, Width::k16, 0, 0x0182},
      {ByteOrder::kLittleEndian, Width::k16, 3, 0x0584},  // ends on the last byte
      {ByteOrder::kBigEndian, Width::k16, 3, 0x8405},
      {ByteOrder::kLittleEndian, Width::k16, 4, std::nullopt},  // one byte short
      {ByteOrder::kLittleEndian, Width::k32, 0, 0x84038201},
      {ByteOrder::kBigEndian, Width::k32, 0, 0x01820384},
      {ByteOrder::kLittleEndian, Width::k32, 1, 0x05840382},
      {ByteOrder::kBigEndian, Width::k32, 1, 0x82038405},
      {ByteOrder::kBigEndian, Width::k32, 2, std::nullopt},
      {ByteOrder::kLittleEndian, Width::kSigned32, 1, static_cast<int32_t>(0x05840382)},
      {ByteOrder::kBigEndian, Width::kSigned32, 1, static_cast<int32_t>(0x82038405u)},  // negative
      // Offsets whose sum with the width would wrap.
      {ByteOrder::kLittleEndian, Width::k8, kSizeMax, std::nullopt},
      {ByteOrder::kLittleEndian, Width::k16, kSizeMax, std::nullopt},
      {ByteOrder::kBigEndian, Width::k32, kSizeMax - 1, std::nullopt},
      {ByteOrder::kBigEndian, Width::k32, kSizeMax - 3, std::nullopt},
      {ByteOrder::kLittleEndian, Width::kSigned32, kU64Max - 2, std::nullopt},
  };
  for (const auto& c : cases) {
    ByteReader r(kBytes, c.order);
    // The optional tells a failed read from a value of zero, so both the value and the failure are
    // compared here.
    EXPECT_EQ(ReadOne(r, c.width, c.offset), c.want)
        << "width " << static_cast<int>(c.width) << " at " << c.offset << " big " << (c.order == ByteOrder::kBigEndian);
    // The flag must agree with the result: set after a read that didn't fit, clear after one that
    // did.
    EXPECT_EQ(r.failed(), !c.want.has_value()) << "at " << c.offset;
  }
}

// A check of the form offset + count <= size would pass some of these. With 2 and kU64Max - 1 the
// 64-bit sum wraps to 0, which is less than 5. An empty range is held up to offset 5, the end, but
// not at 6.
TEST(ByteReader, RangesNeverWrap) {
  struct Case {
    uint64_t offset;
    uint64_t count;
    bool holds;
  } cases[] = {
      {0, 0, true},
      {0, 5, true},
      {5, 0, true},  // the empty range at the end
      {4, 1, true},
      {0, 6, false},
      {4, 2, false},
      {6, 0, false},
      {1, kSizeMax, false},
      {kSizeMax, 1, false},
      {kSizeMax, 0, false},
      {kSizeMax - 1, 2, false},
      {2, kU64Max - 1, false},
      {kU64Max, kU64Max, false},
  };
  for (const auto& c : cases) {
    ByteReader r(kBytes, ByteOrder::kLittleEndian);
    EXPECT_EQ(r.Holds(c.offset, c.count), c.holds) << c.offset << "+" << c.count;
    EXPECT_FALSE(r.failed()) << "asking fails nothing";
    // Bytes applies the same test as Holds but, unlike it, records a refusal as a failure.
    const auto bytes = r.Bytes(c.offset, c.count);
    ASSERT_EQ(bytes.has_value(), c.holds) << c.offset << "+" << c.count;
    EXPECT_EQ(r.failed(), !c.holds);
    if (bytes) {
      EXPECT_EQ(bytes->size(), c.count);
      // For an empty range just the size matters; where its pointer points is left open.
      if (c.count > 0) {
        EXPECT_EQ(bytes->data(), kBytes + c.offset);
      }
    }
  }
}

// An offset past the end gives zero bytes and an empty tail instead of a failure. At offset 3 two
// of the five bytes are left.
TEST(ByteReader, RemainingAndTailStopAtTheEnd) {
  struct Case {
    uint64_t offset;
    uint64_t remaining;
  } cases[] = {{0, 5}, {3, 2}, {4, 1}, {5, 0}, {6, 0}, {kSizeMax, 0}, {kU64Max, 0}};
  for (const auto& c : cases) {
    const ByteReader r(kBytes, ByteOrder::kBigEndian);
    EXPECT_EQ(r.Remaining(c.offset), c.remaining) << c.offset;
    const auto tail = r.Tail(c.offset);
    EXPECT_EQ(tail.size(), c.remaining) << c.offset;
    // The pointer is compared only when bytes are left, as an empty tail need not point into the
    // buffer.
    if (!tail.empty()) {
      EXPECT_EQ(tail.data(), kBytes + c.offset);
    }
    EXPECT_FALSE(r.failed());
  }
}

TEST(ByteReader, FirstShortReadIsRemembered) {
  ByteReader r(kBytes, ByteOrder::kLittleEndian);
  EXPECT_EQ(r.U16(0), 0x8201);
  EXPECT_FALSE(r.failed());
  // Four bytes from offset 3 would need offsets 3 to 6, and the buffer ends at 4.
  EXPECT_FALSE(r.U32(3));
  EXPECT_TRUE(r.failed());
  // Later reads that fit still answer, but the failure stays.
  EXPECT_EQ(r.U8(4), 0x05);
  EXPECT_TRUE(r.failed());

  // The order may change between reads, as a TIFF-style mark decides it.
  r.set_order(ByteOrder::kBigEndian);
  EXPECT_EQ(r.order(), ByteOrder::kBigEndian);
  // The same two bytes, 01 82, gave 0x8201 before the change of order. The earlier failure doesn't
  // stop this read.
  EXPECT_EQ(r.U16(0), 0x0182);
}

TEST(ByteReader, EmptyAndDefaultReadersHoldNothing) {
  const std::vector<uint8_t> none;
  // A default reader and one over an empty vector must behave alike.
  for (ByteReader r : {ByteReader(), ByteReader(none, ByteOrder::kBigEndian)}) {
    EXPECT_EQ(r.size(), 0u);
    // The empty range at offset 0 is valid even without data, so asking for it is no failure;
    // reading one byte is.
    EXPECT_TRUE(r.Holds(0, 0));
    EXPECT_TRUE(r.Bytes(0, 0));
    EXPECT_TRUE(r.Tail(0).empty());
    EXPECT_FALSE(r.failed());
    EXPECT_FALSE(r.U8(0));
    EXPECT_TRUE(r.failed());
  }
}

}  // namespace
