/*
 * Checks that WAV headers are parsed strictly and that 16-bit PCM data comes out as big-endian
 * bytes with byte and time seeks. The header tests call ParseWav on files built in memory, through
 * a callback that reads a range or fails, so damaged and truncated input needs no disk. The stream
 * tests write a WAV into a temporary folder, open it with LpcmStream and compare what is read with
 * BigEndianSamples, which gives the expected bytes for a run of samples. Positions and sizes count
 * bytes of audio data, the header left out, so byte 0 is the first byte of the first sample.
 */
#include "host/transcode/LpcmStream.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/host/HostTestFiles.h"

namespace haulhost {
namespace {

using test::BigEndianSamples;
using test::MakeWav;
using test::TempFolder;
using test::WavRecipe;

// Builds a RIFF chunk: the id, a 4-byte little-endian size, the body, and a zero byte when the
// body is odd. The size leaves the padding out: "abc" declares 3 but takes 4 + 4 + 3 + 1 = 12
// bytes, so a parser that skips only the declared size lands one byte short of the next chunk.
std::string Chunk(const std::string& id, const std::string& body) {
  std::string c = id;
  test::PutLe(c, static_cast<uint32_t>(body.size()), 4);
  c += body;
  if (body.size() & 1) c += '\0';
  return c;
}

TEST(WavFormatTest, WhatIsAccepted) {
  struct Case {
    const char* name;
    WavRecipe recipe;
    // Counts 16-bit samples over all channels, not frames: 8 samples in stereo are 4 frames, or 16
    // bytes.
    size_t samples;
    bool accepted;
    // What the parser must report, cut to what the file holds and then to whole frames. Compared
    // only when the file is accepted; the refused cases just carry 0.
    uint64_t dataSize;
  };
  auto recipe = [](auto&& change) {
    WavRecipe s;
    change(s);
    return s;
  };
  // WAVE_FORMAT_EXTENSIBLE with the PCM sub-format, then changed.
  auto extensible = [](auto&& change) {
    WavRecipe s;
    s.format = 0xFFFE;
    // Runs after the format is set, so a case may override anything, the format included.
    change(s);
    return s;
  };
  // The length is given because the bytes contain zeros; without it the string would end after its
  // first byte.
  const std::string floatSubFormat("\x03\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16);
  // The two cases that declare 1000 bytes show both cuts. With 6 samples the file holds 12 bytes,
  // three stereo frames, and all count; with 7 it holds 14, and the last 2 are dropped as half a
  // frame of 4. In the last case a single byte is less than one 2-byte mono frame, so nothing is
  // left and the file is refused.
  const Case cases[] = {
      {"stereo 44.1 kHz", {}, 8, true, 16},
      {"extensible stereo 44.1 kHz", extensible([](WavRecipe&) {}), 8, true, 16},
      {"extensible mono 48 kHz", extensible([](WavRecipe& s) { s.channels = 1, s.rate = 48000, s.channelMask = 4; }),
       5, true, 10},
      {"extensible six channels", extensible([](WavRecipe& s) { s.channels = 6, s.channelMask = 0x3F; }), 12, true,
       24},
      {"extensible with no channel mask", extensible([](WavRecipe& s) { s.channelMask = 0; }), 4, true, 8},
      {"extensible with a mask that does not match", extensible([](WavRecipe& s) { s.channelMask = 0xFFFFFFFF; }), 4,
       true, 8},
      {"extensible with a longer extension", extensible([](WavRecipe& s) { s.extensionSize = 24, s.formatSize = 42; }),
       4, true, 8},
      {"extensible with a format chunk under 40 bytes", extensible([](WavRecipe& s) { s.formatSize = 39; }), 4, false,
       0},
      {"extensible with only the 16 plain bytes", extensible([](WavRecipe& s) { s.formatSize = 16; }), 4, false, 0},
      {"extensible with a short extension size", extensible([](WavRecipe& s) { s.extensionSize = 21; }), 4, false, 0},
      {"extensible with no extension size", extensible([](WavRecipe& s) { s.extensionSize = 0; }), 4, false, 0},
      {"extensible float samples", extensible([&](WavRecipe& s) { s.subFormat = floatSubFormat; }), 4, false, 0},
      {"extensible with another sub-format", extensible([](WavRecipe& s) { s.subFormat[15] = 0x72; }), 4, false, 0},
      {"extensible with 12 valid bits", extensible([](WavRecipe& s) { s.validBits = 12; }), 4, false, 0},
      {"extensible with 24-bit containers", extensible([](WavRecipe& s) { s.bits = 24, s.validBits = 16; }), 4,
       false, 0},
      {"extensible 24-bit samples", extensible([](WavRecipe& s) { s.bits = 24; }), 4, false, 0},
      {"extensible with no channels", extensible([](WavRecipe& s) { s.channels = 0; }), 4, false, 0},
      {"extensible frame size that does not match", extensible([](WavRecipe& s) { s.blockAlign = 2; }), 4, false, 0},
      {"extensible byte rate that does not match", extensible([](WavRecipe& s) { s.byteRate = 1234; }), 4, false, 0},
      {"extensible with no rate", extensible([](WavRecipe& s) { s.rate = 0; }), 4, false, 0},
      {"a plain header with the extension's size", recipe([](WavRecipe& s) { s.formatSize = 40; }), 4, true, 8},
      {"mono 48 kHz", recipe([](WavRecipe& s) { s.channels = 1, s.rate = 48000; }), 5, true, 10},
      {"other rates parse too", recipe([](WavRecipe& s) { s.rate = 22050; }), 4, true, 8},
      {"odd-sized chunk before the format", recipe([](WavRecipe& s) { s.extraChunk = Chunk("LIST", "abc"); }), 4,
       true, 8},
      {"data claims more than the file holds", recipe([](WavRecipe& s) { s.declaredData = 1000; }), 6, true, 12},
      {"data ends inside a frame", recipe([](WavRecipe& s) { s.declaredData = 1000; }), 7, true, 12},
      {"float samples", recipe([](WavRecipe& s) { s.format = 3; }), 4, false, 0},
      {"8-bit samples", recipe([](WavRecipe& s) { s.bits = 8; }), 4, false, 0},
      {"24-bit samples", recipe([](WavRecipe& s) { s.bits = 24; }), 4, false, 0},
      {"no channels", recipe([](WavRecipe& s) { s.channels = 0; }), 4, false, 0},
      {"frame size that does not match", recipe([](WavRecipe& s) { s.blockAlign = 2; }), 4, false, 0},
      {"byte rate that does not match", recipe([](WavRecipe& s) { s.byteRate = 1234; }), 4, false, 0},
      {"data before the format", recipe([](WavRecipe& s) { s.dataFirst = true; }), 4, false, 0},
      {"empty data", {}, 0, false, 0},
      {"a single byte of data", recipe([](WavRecipe& s) { s.declaredData = 1, s.channels = 1; }), 1, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = MakeWav(c.recipe, c.samples);
    auto info = ParseWav(
        [&](uint64_t offset, void* buffer, size_t size) {
          // A range that passes the end fails as a whole; there are no partial reads.
          if (offset + size > bytes.size()) return false;
          std::memcpy(buffer, bytes.data() + offset, size);
          return true;
        },
        bytes.size());
    ASSERT_EQ(info.has_value(), c.accepted);
    if (info) {
      EXPECT_EQ(info->dataSize, c.dataSize);
      EXPECT_EQ(info->byteRate, info->sampleRate * info->blockAlign);
      // The samples are the last thing in the file, 2 bytes each. The offset is counted from all
      // that were written, so it also holds where dataSize was cut to whole frames.
      EXPECT_EQ(info->dataOffset, bytes.size() - c.samples * 2);
    }
  }
}

// Each case damages or cuts a header that would otherwise parse. In the plain file the RIFF header
// takes bytes 0 to 11, the format chunk's size stands at 16 to 19, its 16-byte body at 20 to 35,
// and the data chunk starts at 36.
TEST(WavFormatTest, DamagedHeadersOfferNothing) {
  std::string good = MakeWav({}, 4);
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string notRiff = good, notWave = good, hugeChunk = good, shortFormat = good;
  notRiff[0] = 'X';
  notWave[8] = 'X';
  // The format chunk claims to be larger than the file.
  hugeChunk[16] = '\xFF', hugeChunk[17] = '\xFF', hugeChunk[18] = '\xFF', hugeChunk[19] = '\x7F';
  // Declares 8 bytes of format, half of the 16 a plain header needs.
  shortFormat[16] = 8;
  WavRecipe extensibleRecipe;
  extensibleRecipe.format = 0xFFFE;
  const std::string extensible = MakeWav(extensibleRecipe, 4);
  std::string manyChunks = "WAVE";
  // 5000 empty chunks of 8 bytes each, 40,000 bytes in all. A valid format and data follow them in
  // the last case, so a parser that walked the whole list would accept the file.
  for (int i = 0; i < 5000; ++i) manyChunks += Chunk("junk", "");
  const Case cases[] = {
      {"empty", ""},
      {"cut inside the RIFF header", good.substr(0, 10)},
      {"cut inside the format chunk", good.substr(0, 30)},
      {"cut before the data", good.substr(0, 36)},
      {"not RIFF", notRiff},
      {"not WAVE", notWave},
      {"chunk larger than the file", hugeChunk},
      {"format chunk too small", shortFormat},
      {"cut inside the extension", extensible.substr(0, 12 + 8 + 30)},
      {"cut after the extension, before the data", extensible.substr(0, 12 + 8 + 40)},
      {"no format among too many chunks", "RIFF\xFF\xFF\xFF\xFF" + manyChunks + MakeWav({}, 4).substr(12)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t reads = 0;
    auto info = ParseWav(
        [&](uint64_t offset, void* buffer, size_t size) {
          // Counted before the range check, so failed reads add to the total too.
          ++reads;
          if (offset + size > c.bytes.size()) return false;
          std::memcpy(buffer, c.bytes.data() + offset, size);
          return true;
        },
        c.bytes.size());
    EXPECT_FALSE(info);
    // Bounds the work a header can cause: the parser has to give up long before the 5000th chunk,
    // as even one read for each would pass this limit.
    EXPECT_LE(reads, 1100u);
  }
}

class LpcmStreamTest : public ::testing::Test {
 protected:
  // Every call writes the same file name, so a test should be done with one stream before it opens
  // the next.
  std::unique_ptr<LpcmStream> OpenWav(const WavRecipe& recipe, size_t samples) {
    folder_.Write("a.wav", MakeWav(recipe, samples));
    return LpcmStream::Open(folder_.Wide("a.wav"));
  }
  static std::string ReadAll(LpcmStream& s, size_t piece) {
    std::string out;
    // The limit keeps a stream that never reports its end from hanging the test; at one byte a
    // read, the longest stream read here needs about 1200 turns.
    for (int guard = 0; guard < 100000; ++guard) {
      std::vector<uint8_t> bytes;
      bool end = false;
      EXPECT_EQ(s.Read(piece, &bytes, &end), S_OK);
      out.append(bytes.begin(), bytes.end());
      // Tested after the append, since the last bytes may come together with the end flag.
      if (end) break;
    }
    return out;
  }
  TempFolder folder_;
};

TEST_F(LpcmStreamTest, SamplesComeOutBigEndianInAnyPieceSize) {
  // Pieces of 1 and 3 bytes split samples, so the byte swap must carry over from one read to the
  // next; 4 is one stereo frame, and 1000 leaves a shorter last piece of 200.
  for (size_t piece : {1, 3, 4, 1000}) {
    SCOPED_TRACE(piece);
    auto s = OpenWav({}, 600);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Size(), 1200);
    EXPECT_EQ(ReadAll(*s, piece), BigEndianSamples(0, 600));
  }
}

TEST_F(LpcmStreamTest, ByteSeeksLandOnAnyByte) {
  auto s = OpenWav({}, 100);
  ASSERT_TRUE(s);
  struct Case {
    int64_t offset;
    std::string expected;
  };
  const std::string all = BigEndianSamples(0, 100);
  // 100 samples are 200 bytes. Odd offsets start at the second byte of a sample, 199 is the last
  // byte, and a seek to the end or past it succeeds but reads nothing.
  const Case cases[] = {{0, all},  {1, all.substr(1)}, {101, all.substr(101)}, {199, all.substr(199)},
                        {200, ""}, {5000, ""}};
  // One stream serves all the cases, so a seek must also bring it back from the end the previous
  // read reached.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    ASSERT_EQ(s->Seek(c.offset), S_OK);
    EXPECT_EQ(ReadAll(*s, 7), c.expected);
  }
  EXPECT_EQ(s->Seek(-1), E_INVALIDARG);
}

TEST_F(LpcmStreamTest, TimeSeeksFollowTheByteRate) {
  // 1,000 Hz mono: 2,000 bytes a second, 2 bytes a millisecond.
  WavRecipe recipe;
  recipe.channels = 1;
  recipe.rate = 1000;
  auto s = OpenWav(recipe, 3000);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->DurationMs(), 3000);

  // -5 is a value no call here yields, so it shows whether a refused call wrote to its results.
  int32_t actual = -5;
  int64_t position = -5;
  ASSERT_EQ(s->SetStartTime(1500, &actual, &position), S_OK);
  EXPECT_EQ(actual, 1500);
  EXPECT_EQ(position, 3000);
  int32_t endActual = -5;
  int64_t last = -5;
  // An end that leaves nothing after the start has no last byte: refused, nothing changed.
  for (int32_t end : {1500, 1000, 0}) {
    SCOPED_TRACE(end);
    EXPECT_EQ(s->SetEndTime(end, &endActual, &last), E_INVALIDARG);
    EXPECT_EQ(endActual, -5);
    EXPECT_EQ(last, -5);
  }
  ASSERT_EQ(s->SetEndTime(2000, &endActual, &last), S_OK);
  EXPECT_EQ(endActual, 2000);
  // The last byte is inclusive: 2000 ms is byte 4000, the first one not served.
  EXPECT_EQ(last, 3999);
  // Bytes 3000 to 3999 are 500 samples from sample 1500 on. This also shows that the refused ends
  // did not move the start.
  EXPECT_EQ(ReadAll(*s, 333), BigEndianSamples(1500, 500));
  // At or past the end there is no frame to start from: refused, nothing changed.
  actual = -5, position = -5;
  for (int32_t start : {3000, 99999, -1}) {
    SCOPED_TRACE(start);
    EXPECT_EQ(s->SetStartTime(start, &actual, &position), E_INVALIDARG);
    EXPECT_EQ(actual, -5);
    EXPECT_EQ(position, -5);
  }
  // The last whole frame, bytes 5998 and 5999 of 6000. It is accepted although the end set above
  // lies before it.
  ASSERT_EQ(s->SetStartTime(2999, &actual, &position), S_OK);
  EXPECT_EQ(position, 5998);
}

TEST_F(LpcmStreamTest, TimeSeeksStopOnWholeFrames) {
  // Stereo 44.1 kHz: 176,400 bytes a second; 1 ms is 176.4 bytes, 44 whole frames.
  auto s = OpenWav({}, 44100 * 2);
  ASSERT_TRUE(s);
  int32_t actual = 0;
  int64_t position = 0;
  ASSERT_EQ(s->SetStartTime(1, &actual, &position), S_OK);
  EXPECT_EQ(position, 176);
  // The time is worked out again from the frame chosen: 176 bytes last a little under 1 ms, which
  // rounds down to 0.
  EXPECT_EQ(actual, 0);
  EXPECT_EQ(s->DurationMs(), 1000);
}

TEST_F(LpcmStreamTest, FilesItCannotServe) {
  EXPECT_FALSE(LpcmStream::Open(folder_.Wide("missing.wav")));
  // Longer than the 12 bytes of a RIFF header, so it is refused for its content and not for its
  // size.
  folder_.Write("text.wav", "just text, not a wave file at all");
  EXPECT_FALSE(LpcmStream::Open(folder_.Wide("text.wav")));
  EXPECT_FALSE(LpcmStream::Inspect(folder_.Wide("text.wav")));
  std::filesystem::create_directory(folder_ / "folder.wav");
  EXPECT_FALSE(LpcmStream::Open(folder_.Wide("folder.wav")));
  folder_.Write("ok.wav", MakeWav({}, 4));
  auto info = LpcmStream::Inspect(folder_.Wide("ok.wav"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->channels, 2);
  EXPECT_EQ(info->sampleRate, 44100u);
}

}  // namespace
}  // namespace haulhost
