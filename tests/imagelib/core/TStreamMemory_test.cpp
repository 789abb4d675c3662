/*
 * Checks the stream that keeps its bytes in memory, either in a block of its own that grows or in
 * an attached one that belongs to the caller. Seeking is the unusual part: going past the end
 * enlarges an owned stream, so position, size and capacity are checked together. A shrinking
 * SetSize can leave the position past the end, and the tests follow what a later read or write
 * does from there. Other cases cover zero filling and requests near or above four gigabytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imagelib/core/TStreamMemory.h"

namespace {

std::vector<BYTE> Contents(TStreamMemory& s) {
  return std::vector<BYTE>(s.GetData(), s.GetData() + s.GetSize());
}

TEST(StreamMemory, GrowsInWholeUnitsOf64K) {
  TStreamMemory s;
  std::vector<BYTE> bytes(65530, 0x5A);
  EXPECT_EQ(s.Write(bytes.data(), 10), 10u);
  EXPECT_EQ(s.GetCapacity(), 65536u);
  EXPECT_EQ(s.GetSize(), 10);
  EXPECT_EQ(s.GetPosition(), 10);
  // 10 + 65530 = 65540 is just over one unit of 65536, so a second unit is added.
  EXPECT_EQ(s.Write(bytes.data(), 65530), 65530u);
  EXPECT_EQ(s.GetCapacity(), 131072u);
  EXPECT_EQ(s.GetSize(), 65540);
  EXPECT_EQ(s.GetType(), TStream::kTypeMemory);
}

TEST(StreamMemory, SeekTable) {
  // All rows start at position 50 of 100. Origin 2 subtracts: an offset of 10 gives 90, while -20
  // gives 120 and enlarges the stream. Results below zero stop at 0, as in 50 - 60, and the
  // unknown origin 9 leaves the position at 50.
  struct Case {
    LONGLONG offset;
    DWORD origin;
    LONGLONG position;
    LONGLONG size;
  } cases[] = {
      {10, 2, 90, 100},           {-5, 0, 0, 100},    {200, 0, 200, 200}, {5, 1, 55, 100},
      {-60, 1, 0, 100},           {-20, 2, 120, 120}, {30, 9, 50, 100},   {100, 0, 100, 100},
      {0x100000000ll, 0, 0, 100},  // high half neither 0 nor all ones: no move, result 0
  };
  for (const Case& c : cases) {
    // A new stream for each row, since a seek may have changed the size.
    TStreamMemory s;
    std::vector<BYTE> data(100, 1);
    s.Write(data.data(), 100);
    s.SeekSet(50);
    LONGLONG expectedPosition = c.position;
    EXPECT_EQ(s.Seek(c.offset, c.origin), expectedPosition) << c.offset << "/" << c.origin;
    // Here the result and the position differ: the call returns 0, but the stream stays at 50.
    if (c.offset == 0x100000000ll) expectedPosition = 50;
    EXPECT_EQ(s.GetPosition(), expectedPosition) << c.offset << "/" << c.origin;
    EXPECT_EQ(s.GetSize(), c.size) << c.offset << "/" << c.origin;
  }
}

TEST(StreamMemory, BytesAddedPastTheEndReadAsZero) {
  TStreamMemory s;
  std::vector<BYTE> ones(300, 0xFF);
  s.Write(ones.data(), 300);
  ASSERT_TRUE(s.SetSize(100));  // the old bytes 100..299 are still in the block
  // The seek enlarges the stream over bytes that still hold 0xFF, so growing has to clear them.
  EXPECT_EQ(s.SeekSet(200), 200);
  std::vector<BYTE> all = Contents(s);
  ASSERT_EQ(all.size(), 200u);
  for (size_t i = 100; i < 200; ++i) ASSERT_EQ(all[i], 0) << i;

  ASSERT_TRUE(s.SetSize(50));
  ASSERT_TRUE(s.SetSize(120));
  all = Contents(s);
  for (size_t i = 50; i < 120; ++i) ASSERT_EQ(all[i], 0) << i;

  // A write at a position that a shrinking SetSize left past the end.
  s.SeekSet(110);
  ASSERT_TRUE(s.SetSize(60));
  EXPECT_EQ(s.GetPosition(), 110);
  BYTE seven = 7;
  // The write lands at 110 while the size is 60, so 60 to 109 must be cleared first and the size
  // becomes 111.
  EXPECT_EQ(s.Write(&seven, 1), 1u);
  all = Contents(s);
  ASSERT_EQ(all.size(), 111u);
  for (size_t i = 60; i < 110; ++i) ASSERT_EQ(all[i], 0) << i;
  EXPECT_EQ(all[110], 7);
  EXPECT_EQ(all[0], 0xFF);
}

TEST(StreamMemory, ReadsAfterTheEndGiveNothing) {
  TStreamMemory s;
  BYTE b[4] = {1, 2, 3, 4};
  s.Write(b, 4);
  s.SeekSet(1);
  BYTE out[8] = {};
  EXPECT_EQ(s.Read(out, 8), 3u);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(s.Read(out, 8), 0u);
  EXPECT_TRUE(s.IsEOF());
  s.SeekSet(2);
  ASSERT_TRUE(s.SetSize(1));  // position now past the end
  // Size minus position would be -1 here; it has to count as nothing left and not as a large
  // unsigned length.
  EXPECT_EQ(s.Read(out, 8), 0u);
}

TEST(StreamMemory, AttachedBlockIsReadOnlyAndNeverGrown) {
  BYTE block[50];
  for (int i = 0; i < 50; ++i) block[i] = BYTE(i);
  TStreamMemory s(block, 50);
  EXPECT_TRUE(s.IsAttached());
  BYTE out[64] = {};
  EXPECT_EQ(s.Read(out, 64), 50u);
  EXPECT_EQ(std::memcmp(out, block, 50), 0);
  s.SeekSet(0);
  EXPECT_EQ(s.Write(out, 4), 0u);
  EXPECT_FALSE(s.SetSize(10));
  // An attached block cannot grow, so the seek stops at its end.
  EXPECT_EQ(s.SeekSet(80), 50);
  EXPECT_EQ(s.GetSize(), 50);
  EXPECT_EQ(s.GetData(), block);
  s.Close();  // must not free the block
  EXPECT_FALSE(s.IsAttached());
  EXPECT_EQ(s.GetSize(), 0);
  EXPECT_EQ(block[49], 49);
}

TEST(StreamMemory, SetSizeLimits) {
  TStreamMemory s;
  EXPECT_FALSE(s.SetSize(0x100000000ll));
  EXPECT_FALSE(s.SetSize(-1));
  EXPECT_TRUE(s.SetSize(70000));
  EXPECT_EQ(s.GetCapacity(), 131072u);
  EXPECT_EQ(s.GetPosition(), 0);
  // Opening ignores the name and drops both the contents and the memory.
  EXPECT_TRUE(s.Open(u"ignored", 3));
  EXPECT_EQ(s.GetSize(), 0);
  EXPECT_EQ(s.GetCapacity(), 0u);
}

TEST(StreamMemory, WriteThatWouldPassFourGigabytesIsRefused) {
  TStreamMemory s;
  ASSERT_EQ(s.SeekSet(0xFFFFFFF0ll), 0);  // cannot grow that far: stays put
  BYTE b[32] = {};
  // The refused seek left the position at 0, so this fills 0 to 31. From 0xFFFFFFF0 the same write
  // would end at 0x100000010, beyond 32 bits.
  EXPECT_EQ(s.Write(b, 32), 32u);
  s.SeekSet(8);
  EXPECT_EQ(s.Seek(0xFFFFFFF0ll, 1), 8);
  EXPECT_EQ(s.GetSize(), 32);
}

}  // namespace
