// Byte layouts of the typed values, strings, chunks and compressed blocks.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "imagelib/core/TException.h"
#include "imagelib/core/TStreamMemory.h"

namespace {

// Copies the whole contents through the data pointer, so it neither depends on the position nor
// moves it.
std::vector<BYTE> Bytes(TStreamMemory& s) {
  return std::vector<BYTE>(s.GetData(), s.GetData() + s.GetSize());
}

// Writes at the current position and leaves the stream after the data, so callers seek back before
// they read.
void Put(TStreamMemory& s, const std::vector<BYTE>& b) { s.Write(b.data(), static_cast<DWORD>(b.size())); }

TEST(StreamTyped, LittleEndianValuesAndShortReads) {
  TStreamMemory s;
  s.WriteUInt32(0x11223344);
  s.WriteUInt16(0xA1B2);
  s.WriteUInt8(0xFE);
  EXPECT_EQ(Bytes(s), (std::vector<BYTE>{0x44, 0x33, 0x22, 0x11, 0xB2, 0xA1, 0xFE}));
  s.SeekSet(0);
  EXPECT_EQ(s.ReadUInt32(), 0x11223344u);
  EXPECT_EQ(s.ReadInt16(), int16_t(0xA1B2));
  EXPECT_EQ(s.ReadInt8(), int8_t(-2));
  s.SeekSet(4);
  EXPECT_EQ(s.ReadUInt16(), 0xA1B2);
  s.SeekSet(4);
  // Only B2 A1 FE are left from offset 4, and they fill the low three bytes.
  EXPECT_EQ(s.ReadUInt32(), 0x00FEA1B2u);  // one byte missing reads as 0
  // A read at the end also gives 0, so the value alone does not tell missing data from a stored
  // zero.
  EXPECT_EQ(s.ReadInt32(), 0);
}

TEST(StreamTyped, WideStringsAreUtf16LittleEndian) {
  TStreamMemory s;
  // The result counts bytes including the prefix, 4 + 3 * 2 = 10, while the prefix itself holds
  // the number of characters, 3.
  EXPECT_EQ(s.WriteWStringPrefixed(u"h\u00e9\u20ac"), 10);
  EXPECT_EQ(s.WriteWString(u"ab"), 4);
  EXPECT_EQ(Bytes(s), (std::vector<BYTE>{3, 0, 0, 0, 'h', 0, 0xE9, 0, 0xAC, 0x20, 'a', 0, 'b', 0}));
  s.SeekSet(0);
  EXPECT_EQ(s.ReadWStringPrefixed(), u"h\u00e9\u20ac");
  EXPECT_EQ(s.ReadWString(2), u"ab");
  EXPECT_EQ(s.ReadWString(1).GetLength(), 0);
}

TEST(StreamTyped, StringCountFromTheDataIsBoundedByTheStream) {
  TStreamMemory s;
  // The count claims over four billion characters while seven bytes follow. Reading must limit it
  // to what the stream holds, or a damaged count would ask for a huge buffer.
  s.WriteUInt32(0xFFFFFFFF);
  s.WriteWString(u"xyz");
  s.WriteUInt8(0x41);  // half a character
  s.SeekSet(0);
  TWideString text = s.ReadWStringPrefixed();
  EXPECT_EQ(text, u"xyz");
  // The count and three characters take 4 + 6 = 10 bytes; the odd byte at 10 stays unread.
  EXPECT_EQ(s.GetPosition(), 10);
  EXPECT_EQ(s.GetSize(), 11);
}

TEST(StreamTyped, CopyFromCopiesTheWholeSource) {
  TStreamMemory source, target;
  std::vector<BYTE> big(200000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = BYTE(i * 7);
  Put(source, big);
  // Put leaves the source at its end, so the copy has to start from the beginning of the source
  // and not from its current position.
  EXPECT_EQ(target.CopyFrom(&source), 200000);
  EXPECT_EQ(Bytes(target), big);
}

TEST(StreamChunk, WrittenLayoutAndDepths) {
  TStreamMemory s;
  // The result is the depth of the chunk just opened, 0 for the outermost; EndChunk returns the
  // depth of the one it closes.
  EXPECT_EQ(s.BeginChunk(0x41424344), 0);
  s.Write("hello", 5);
  EXPECT_EQ(s.EndChunk(), 0);
  // The length is filled in when the chunk ends, and the position must then be after the body
  // again: 4 + 4 + 5 = 13.
  EXPECT_EQ(s.GetPosition(), 13);
  EXPECT_EQ(Bytes(s), (std::vector<BYTE>{0x44, 0x43, 0x42, 0x41, 5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'}));

  EXPECT_EQ(s.BeginChunk(1), 0);
  EXPECT_EQ(s.BeginChunk(2), 1);
  s.WriteUInt16(0xBEEF);
  EXPECT_EQ(s.EndChunk(), 1);
  s.WriteUInt8(9);
  EXPECT_EQ(s.EndChunk(), 0);
  EXPECT_EQ(s.EndChunk(), -1);
  std::vector<BYTE> all = Bytes(s);
  // The outer length covers the whole inner chunk, header included: 8 + 2, plus the single byte 9,
  // makes 11.
  EXPECT_EQ(std::vector<BYTE>(all.begin() + 13, all.end()),
            (std::vector<BYTE>{1, 0, 0, 0, 11, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 0xEF, 0xBE, 9}));
}

TEST(StreamChunk, ReadingAndSkippingLandAfterTheBody) {
  // The outer header takes offsets 0 to 7, the inner header 8 to 15 and its body 16 to 21. The two
  // z bytes follow at 22, and 0x99 lies outside both chunks at 24.
  TStreamMemory s;
  s.BeginChunk(7);
  s.BeginChunk(8);
  s.Write("abcdef", 6);
  s.EndChunk();
  s.Write("zz", 2);
  s.EndChunk();
  s.WriteUInt8(0x99);
  s.SeekSet(0);

  uint32_t tag = 0;
  EXPECT_EQ(s.ReadChunk(&tag), 16);
  EXPECT_EQ(tag, 7u);
  EXPECT_EQ(s.ReadChunk(&tag), 6);
  EXPECT_EQ(tag, 8u);
  EXPECT_EQ(s.ReadUInt8(), 'a');
  // One byte of the inner body has been read, but the skip goes by the chunk's recorded end and
  // not by the distance from here, so it lands on 22.
  EXPECT_EQ(s.SkipChunk(), 1);
  EXPECT_EQ(s.GetPosition(), 22);
  EXPECT_EQ(s.CloseChunk(), 0);
  EXPECT_EQ(s.GetPosition(), 24);
  EXPECT_EQ(s.ReadUInt8(), 0x99);
  EXPECT_EQ(s.SkipChunk(), -1);
  // With no chunk open this still gives 0, the same as for closing the outermost chunk, while
  // skipping gives -1.
  EXPECT_EQ(s.CloseChunk(), 0);
}

TEST(StreamChunk, LengthPastTheEndIsAnErrorAndNeverGrowsTheStream) {
  struct Case {
    std::vector<BYTE> data;
  } cases[] = {
      {{1, 0, 0, 0, 200, 0, 0, 0, 'x'}},       // body longer than the stream
      {{1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},  // the largest length
      {{1, 0, 0, 0, 5}},                       // header itself cut short
  };
  // A refused header must put the position back and leave no chunk open, which is why the skip
  // fails too. The size is checked because seeking to the claimed end would make a memory stream
  // grow.
  for (const Case& c : cases) {
    TStreamMemory s;
    Put(s, c.data);
    s.SeekSet(0);
    EXPECT_EQ(s.ReadChunk(), -1);
    EXPECT_EQ(s.GetPosition(), 0);
    EXPECT_EQ(s.SkipChunk(), -1);
    EXPECT_EQ(s.GetSize(), LONGLONG(c.data.size()));
  }
}

// Compresses the data in one piece and returns the finished block: the plain size, the compressed
// size, the deflate data and the CRC-32, with four bytes for each number.
std::vector<BYTE> Block(const std::vector<BYTE>& data) {
  TStreamMemory s;
  EXPECT_TRUE(s.BeginCompress());
  EXPECT_EQ(s.WriteCompress(data.data(), DWORD(data.size())), DWORD(data.size()));
  EXPECT_TRUE(s.EndCompress());
  return Bytes(s);
}

TEST(StreamCompress, ThreeByteBlockVector) {
  std::vector<BYTE> block = Block({'a', 'b', 'c'});
  // sizes, raw deflate of "abc" at level 9, then the CRC-32 of "abc"
  EXPECT_EQ(block, (std::vector<BYTE>{3, 0, 0, 0, 5, 0, 0, 0, 0x4B, 0x4C, 0x4A, 0x06, 0x00, 0xC2, 0x41, 0x24,
                                      0x35}));

  TStreamMemory s, out;
  Put(s, block);
  // An extra byte after the block shows that decompressing stops exactly at its end, 8 + 5 + 4 =
  // 17, and takes nothing that follows.
  s.WriteUInt8(0x77);
  s.SeekSet(0);
  EXPECT_EQ(s.DecompressTo(&out), 3);
  EXPECT_EQ(Bytes(out), (std::vector<BYTE>{'a', 'b', 'c'}));
  EXPECT_EQ(s.GetPosition(), 17);
  EXPECT_EQ(s.ReadUInt8(), 0x77);
}

// What zlib itself makes of the data with the block's settings.
std::vector<BYTE> RawDeflate(const std::vector<BYTE>& data) {
  z_stream z{};
  // Negative window bits ask zlib for raw deflate without its header and checksum. The level and
  // memory settings must equal those of the stream, because they change the bytes and the test
  // compares them one by one.
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  // deflateBound gives the worst-case size for these settings, so a single Z_FINISH call has room
  // for everything.
  std::vector<BYTE> out(deflateBound(&z, data.size()));
  z.next_in = const_cast<BYTE*>(data.data());
  z.avail_in = uInt(data.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// In each stretch of 1000 bytes the first half repeats one value and the second half is
// pseudo-random, so the data both compresses and stays large. The fixed seed gives the same bytes
// on every run. The high byte of x is taken because the low bits of such a generator repeat after
// a short period.
std::vector<BYTE> Sample(size_t n) {
  std::vector<BYTE> data(n);
  uint32_t x = 12345;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245 + 12345;
    data[i] = (i % 1000 < 500) ? BYTE(i / 1000) : BYTE(x >> 24);
  }
  return data;
}

TEST(StreamCompress, LargeBlockInPiecesMatchesZlibAndRoundTrips) {
  std::vector<BYTE> data = Sample(300000);
  TStreamMemory s;
  s.WriteUInt8(0xAA);  // a block need not start at 0
  ASSERT_TRUE(s.BeginCompress());
  for (size_t at = 0; at < data.size(); at += 7000) {
    // The last piece is shorter: 42 pieces of 7000 leave 6000.
    DWORD n = DWORD(std::min<size_t>(7000, data.size() - at));
    ASSERT_EQ(s.WriteCompress(data.data() + at, n), n);
  }
  ASSERT_TRUE(s.EndCompress());
  std::vector<BYTE> all = Bytes(s);
  std::vector<BYTE> deflated = RawDeflate(data);
  ASSERT_GT(deflated.size(), 65536u);  // several output buffers
  // One byte before the block, two sizes of four bytes, the deflate data and the CRC.
  ASSERT_EQ(all.size(), 1 + 8 + deflated.size() + 4);
  uint32_t crc = crc32(0, data.data(), uInt(data.size()));
  EXPECT_EQ(std::vector<BYTE>(all.begin() + 9, all.end() - 4), deflated);
  // The top byte is widened to uint32_t before the shift; as an int, a value of 128 or more would
  // run into the sign bit.
  EXPECT_EQ(all[1] | all[2] << 8 | all[3] << 16 | uint32_t(all[4]) << 24, 300000u);
  EXPECT_EQ(all[5] | all[6] << 8 | all[7] << 16 | uint32_t(all[8]) << 24, deflated.size());
  EXPECT_EQ(all[all.size() - 4] | all[all.size() - 3] << 8 | all[all.size() - 2] << 16 |
                uint32_t(all[all.size() - 1]) << 24,
            crc);

  TStreamMemory out;
  s.SeekSet(1);
  EXPECT_EQ(s.DecompressTo(&out), 300000);
  EXPECT_EQ(Bytes(out), data);
  EXPECT_TRUE(s.IsEOF());
}

TEST(StreamCompress, CompressFromAndReadPiecesTo) {
  std::vector<BYTE> data = Sample(150000);
  TStreamMemory source, packed, out;
  Put(source, data);
  source.SeekSet(0);
  ASSERT_TRUE(packed.BeginCompress());
  // The limit is far above what the source holds, so copying ends with the source, at 150000.
  EXPECT_EQ(packed.WriteCompressFrom(&source, 1 << 30), 150000);
  ASSERT_TRUE(packed.EndCompress());
  packed.SeekSet(0);
  EXPECT_EQ(packed.BeginDecompress(), 150000);
  EXPECT_EQ(packed.ReadCompressTo(&out, 100000), 100000);
  // The second request is cut to the 50000 bytes that the block still has; only then is the block
  // ended.
  EXPECT_EQ(packed.ReadCompressTo(&out, 100000), 50000);
  EXPECT_TRUE(packed.EndDecompress());
  EXPECT_TRUE(packed.IsEOF());
  EXPECT_EQ(Bytes(out), data);
}

TEST(StreamCompress, OperationsWithoutAnOpenBlock) {
  TStreamMemory s;
  BYTE b[4] = {};
  EXPECT_EQ(s.WriteCompress(b, 4), 0u);
  EXPECT_FALSE(s.EndCompress());
  EXPECT_FALSE(s.AbortCompress());
  EXPECT_EQ(s.ReadCompress(b, 4), 0u);
  EXPECT_FALSE(s.EndDecompress());
  EXPECT_FALSE(s.AbortDecompress());
  // An open chunk is not a block.
  s.BeginChunk(1);
  EXPECT_EQ(s.WriteCompress(b, 4), 0u);
  // The refused write must leave the chunk open, so it can still be closed at depth 0.
  EXPECT_EQ(s.EndChunk(), 0);
}

TEST(StreamCompress, AbortReturnsToTheBlockStart) {
  TStreamMemory s;
  s.WriteUInt8(1);
  ASSERT_TRUE(s.BeginCompress());
  s.WriteCompress("data", 4);
  EXPECT_TRUE(s.AbortCompress());
  EXPECT_EQ(s.GetPosition(), 1);
  s.SeekSet(0);
  Put(s, Block({1, 2, 3, 4}));
  s.SeekSet(0);
  EXPECT_EQ(s.BeginDecompress(), 4);
  BYTE two[2];
  EXPECT_EQ(s.ReadCompress(two, 2), 2u);
  // Two of the four bytes have been read, and giving up returns to the start of the block rather
  // than to where reading stopped.
  EXPECT_TRUE(s.AbortDecompress());
  EXPECT_EQ(s.GetPosition(), 0);
}

// Stores the value low byte first, as the block's size fields are laid out. The vector must
// already reach at + 4.
void SetU32(std::vector<BYTE>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = BYTE(v >> (8 * i));
}

TEST(StreamCompress, DamagedBlocksGiveTheirError) {
  const std::vector<BYTE> good = Block(Sample(5000));
  // The compressed size sits at offset 4; the cases use it to find where the deflate data ends, at
  // 8 + c.
  const uint32_t c = good[4] | good[5] << 8 | good[6] << 16 | uint32_t(good[7]) << 24;
  struct Case {
    const char* what;
    std::vector<BYTE> block;
    const char16_t* message;  // null: refused at BeginDecompress
  } cases[] = {
      {"crc",
       [&] {
         auto b = good;
         b.back() ^= 1;
         return b;
       }(),
       u"TStream::ReadCompress() CRC error!"},
      {"size larger",
       [&] {
         auto b = good;
         SetU32(b, 0, 5001);
         return b;
       }(),
       u"TStream::ReadCompress() out size error!"},
      {"size smaller",
       [&] {
         auto b = good;
         // The data still unpacks to 5000 bytes, more than the 4000 the header now allows.
         SetU32(b, 0, 4000);
         return b;
       }(),
       u"TStream::ReadCompress() out size error!"},
      {"compressed size larger",
       [&] {
         auto b = good;
         SetU32(b, 4, c + 3);
         // Three zeros go in before the CRC so that the block is as long as its header says. The
         // deflate data then ends before the stated input is used up.
         b.insert(b.end() - 4, {0, 0, 0});
         return b;
       }(),
       u"TStream::ReadCompress() in size error!"},
      {"data cut short",
       [&] {
         auto b = good;
         SetU32(b, 4, c - 10);
         // Removes the last ten deflate bytes but keeps the CRC, so sizes and layout agree and
         // only the missing end of the data is wrong.
         b.erase(b.begin() + 8 + (c - 10), b.end() - 4);
         return b;
       }(),
       u"TStream::ReadCompress() in size error!"},
      {"garbage",
       [&] {
         auto b = good;
         // The low three bits of 0xFF announce a last block of type 3, which deflate reserves, so
         // decoding fails at once.
         for (size_t i = 8; i < 8 + c; ++i) b[i] = 0xFF;
         return b;
       }(),
       u"TStream::ReadCompress() data error!"},
      {"past the end",
       [&] {
         auto b = good;
         // The stated size now reaches beyond the stream, which can be refused from the header
         // alone, before any data is decoded.
         SetU32(b, 4, c + 100);
         return b;
       }(),
       nullptr},
      {"huge compressed size",
       [&] {
         auto b = good;
         SetU32(b, 4, 0xFFFFFFFF);
         return b;
       }(),
       nullptr},
      {"header cut", std::vector<BYTE>(good.begin(), good.begin() + 6), nullptr},
  };
  for (const Case& k : cases) {
    TStreamMemory s, out;
    Put(s, k.block);
    s.SeekSet(0);
    if (k.message == nullptr) {
      EXPECT_EQ(s.BeginDecompress(), -1) << k.what;
      EXPECT_EQ(s.GetPosition(), 0) << k.what;
      // A block refused at its header gives 0 without an exception; only faults found while
      // decoding throw.
      EXPECT_EQ(s.DecompressTo(&out), 0) << k.what;
      EXPECT_EQ(s.GetSize(), LONGLONG(k.block.size())) << k.what;
      continue;
    }
    try {
      s.DecompressTo(&out);
      ADD_FAILURE() << k.what << ": no error";
    } catch (TException* e) {
      EXPECT_EQ(std::u16string(e->GetMessage()), k.message) << k.what;
      EXPECT_EQ(e->GetCode(), 0) << k.what;
      delete e;
    }
    EXPECT_EQ(s.GetPosition(), 0) << k.what;  // the failed block was given up
    EXPECT_FALSE(s.EndDecompress()) << k.what;
  }
}

}  // namespace
