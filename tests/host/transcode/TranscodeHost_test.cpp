/*
 * Drives the transcode host through its COM interfaces, on small WAV files written to a temporary
 * folder. The host says which LPCM forms it can give, in general and for one source, and hands out
 * a transcoder when source and form match. The transcoder is then opened, begun, read, positioned
 * by byte or by time, ended and closed. The helpers turn returned SAFEARRAYs into vectors and
 * strings and destroy the arrays, so the tests can compare whole results.
 */
#include "host/transcode/TranscodeHost.h"

#include <gtest/gtest.h>

#include "host/components/MediaFormat.h"
#include "idl/NameValue.h"
#include "tests/host/HostTestFiles.h"

namespace haulhost {
namespace {

using test::BigEndianSamples;
using test::MakeWav;
using test::TempFolder;
using test::WavRecipe;

// EXPECT rather than ASSERT, because the fatal macros need a function that returns void.
CComPtr<ITranscodeHost> MakeHost() {
  CComPtr<ITranscodeHost> host;
  EXPECT_EQ(TranscodeHost::CreateInstance(&host), S_OK);
  return host;
}

// Takes over the array: CComSafeArray copies what it is given, so the original is destroyed here
// and the caller must not touch it again. A null array gives an empty vector.
std::vector<CComPtr<IMediaFormat>> Formats(SAFEARRAY* array) {
  std::vector<CComPtr<IMediaFormat>> out;
  if (!array) return out;
  CComSafeArray<VARIANT> a(array);
  for (ULONG i = 0; i < a.GetCount(); ++i) {
    // The smart pointer holds its own reference, so the format outlives the array it came from.
    CComQIPtr<IMediaFormat> f(a[static_cast<LONG>(i)].punkVal);
    EXPECT_TRUE(f);
    out.push_back(f);
  }
  SafeArrayDestroy(array);
  return out;
}

std::u16string Mime(IMediaFormat* f) {
  CComBSTR b;
  f->get_MimeType(&b);
  return std::u16string(b.View());
}

CComPtr<IMediaFormat> Lpcm(uint32_t rate, uint16_t channels) {
  MediaFormat::Values v;
  v.mimeType = LpcmMimeType(rate, channels);
  v.profile = u"LPCM";
  CComPtr<IMediaFormat> f;
  EXPECT_EQ(MediaFormat::Create(v, &f), S_OK);
  return f;
}

TEST(TranscodeHostTest, ListsEveryFormUpFront) {
  auto host = MakeHost();
  ASSERT_EQ(host->Configure(CComBSTR(u"any text")), S_OK);
  SAFEARRAY* array = nullptr;
  ASSERT_EQ(host->GetFormats(&array), S_OK);
  auto formats = Formats(array);
  std::vector<std::u16string> mimes;
  for (auto& f : formats) {
    mimes.push_back(Mime(f));
    CComBSTR profile;
    f->get_ProfileName(&profile);
    EXPECT_EQ(profile.View(), u"LPCM");
    // Starting from VARIANT_FALSE makes a getter that writes nothing fail the checks below.
    VARIANT_BOOL converted = 0, seek = 0, ranges = 0;
    f->get_Converted(&converted);
    f->get_TimeSeekSupported(&seek);
    f->get_ByteRangesSupported(&ranges);
    EXPECT_EQ(converted, VARIANT_TRUE);
    EXPECT_EQ(seek, VARIANT_TRUE);
    EXPECT_EQ(ranges, VARIANT_TRUE);
    CComVariant speeds;
    f->get_PlaySpeeds(&speeds);
    EXPECT_EQ(speeds.vt, VT_ARRAY | VT_R8);
  }
  // The vector comparison fixes the order too: 44100 before 48000, and stereo before mono within a
  // rate.
  EXPECT_EQ(mimes, (std::vector<std::u16string>{
                       u"audio/L16;rate=44100;channels=2", u"audio/L16;rate=44100;channels=1",
                       u"audio/L16;rate=48000;channels=2", u"audio/L16;rate=48000;channels=1"}));
}

TEST(TranscodeHostTest, OffersLpcmOnlyForWhatItCanServe) {
  TempFolder folder;
  auto recipe = [](uint32_t rate, uint16_t channels, uint16_t bits = 16) {
    WavRecipe s;
    s.rate = rate, s.channels = channels, s.bits = bits;
    return s;
  };
  folder.Write("cd.wav", MakeWav(recipe(44100, 2), 100));
  folder.Write("mono48.wav", MakeWav(recipe(48000, 1), 100));
  folder.Write("low.wav", MakeWav(recipe(22050, 2), 100));
  // The count covers all channels together, so six channels need a multiple of six: 120 samples
  // make 20 whole frames.
  folder.Write("six.wav", MakeWav(recipe(48000, 6), 120));
  folder.Write("eight-bit.wav", MakeWav(recipe(44100, 1, 8), 100));
  folder.Write("text.wav", "not audio");
  struct Case {
    std::string file;
    std::u16string offered;  // empty: nothing
  };
  const Case cases[] = {
      {"cd.wav", u"audio/L16;rate=44100;channels=2"},
      {"mono48.wav", u"audio/L16;rate=48000;channels=1"},
      {"low.wav", u""},
      {"six.wav", u""},
      {"eight-bit.wav", u""},
      {"text.wav", u""},
      {"missing.wav", u""},
  };
  auto host = MakeHost();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    CComVariant source(folder.Wide(c.file).c_str());
    SAFEARRAY* array = nullptr;
    // An unusable or missing source is not an error here: the call succeeds with an array that
    // exists but is empty.
    ASSERT_EQ(host->GetSourceFormats(source, &array), S_OK);
    ASSERT_NE(array, nullptr);
    auto formats = Formats(array);
    if (c.offered.empty()) {
      EXPECT_TRUE(formats.empty());
    } else {
      ASSERT_EQ(formats.size(), 1u);
      EXPECT_EQ(Mime(formats[0]), c.offered);
    }
    // Every other question agrees with the offer.
    auto cd = Lpcm(44100, 2);
    // 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so the call must write its answer.
    // mono48.wav gets VARIANT_FALSE as well: it has an offer, but not this form.
    VARIANT_BOOL can = 7;
    ASSERT_EQ(host->CanTranscode(source, cd, &can), S_OK);
    EXPECT_EQ(can, c.file == "cd.wav" ? VARIANT_TRUE : VARIANT_FALSE);
    CComPtr<ITranscoder> t;
    // A refusal is S_OK with a null transcoder, so callers must test the pointer and not just the
    // result code.
    ASSERT_EQ(host->CreateTranscoder(source, cd, &t), S_OK);
    EXPECT_EQ(!!t, c.file == "cd.wav");
    SAFEARRAY* attributes = nullptr;
    // Here a refusal is a null array, unlike the empty one from GetSourceFormats.
    ASSERT_EQ(host->GetSourceAttributes(source, cd, &attributes), S_OK);
    EXPECT_EQ(attributes != nullptr, c.file == "cd.wav");
    if (attributes) SafeArrayDestroy(attributes);
  }
  SAFEARRAY* array = nullptr;
  EXPECT_EQ(host->GetSourceFormats(CComVariant(42), &array), E_INVALIDARG);
}

TEST(TranscodeHostTest, SourceAttributes) {
  TempFolder folder;
  WavRecipe recipe;
  recipe.rate = 48000;
  recipe.channels = 1;
  folder.Write("a.wav", MakeWav(recipe, 72000));  // 1.5 seconds
  auto host = MakeHost();
  SAFEARRAY* array = nullptr;
  ASSERT_EQ(host->GetSourceAttributes(CComVariant(folder.Wide("a.wav").c_str()), Lpcm(48000, 1), &array),
            S_OK);
  ASSERT_NE(array, nullptr);
  CComSafeArray<VARIANT> a(array);
  // The copy in a is enough from here on. Freeing the original now also covers an early return
  // from the ASSERT in the loop.
  SafeArrayDestroy(array);
  std::vector<std::pair<std::u16string, std::u16string>> pairs;
  for (ULONG i = 0; i < a.GetCount(); ++i) {
    CComQIPtr<INameValue> nv(a[static_cast<LONG>(i)].punkVal);
    ASSERT_TRUE(nv);
    CComBSTR n, v;
    nv->get_Name(&n);
    nv->get_Value(&v);
    pairs.emplace_back(n.View(), v.View());
  }
  // size is the sample data alone, 72000 samples * 2 bytes = 144000. bitrate counts bytes per
  // second: 48000 * 1 channel * 2 = 96000.
  EXPECT_EQ(pairs, (std::vector<std::pair<std::u16string, std::u16string>>{{u"size", u"144000"},
                                                                           {u"duration", u"0:00:01.500"},
                                                                           {u"bitrate", u"96000"},
                                                                           {u"sampleFrequency", u"48000"},
                                                                           {u"nrAudioChannels", u"1"},
                                                                           {u"bitsPerSample", u"16"}}));
}

// Collects pieces until the end flag or a null array. The guard bounds the loop, so a stream that
// never reports its end cannot hang the test.
std::string ReadAll(ITranscoder* t, LONG piece) {
  std::string out;
  for (int guard = 0; guard < 100000; ++guard) {
    SAFEARRAY* bytes = nullptr;
    VARIANT_BOOL end = VARIANT_FALSE;
    EXPECT_EQ(t->Read(piece, &bytes, &end), S_OK);
    if (!bytes) break;
    CComSafeArray<BYTE> b(bytes);
    SafeArrayDestroy(bytes);
    for (ULONG i = 0; i < b.GetCount(); ++i) out += static_cast<char>(b[static_cast<LONG>(i)]);
    if (end == VARIANT_TRUE) break;
  }
  return out;
}

TEST(TranscodeHostTest, TranscoderBytesAndSeeks) {
  TempFolder folder;
  WavRecipe recipe;
  recipe.rate = 44100;
  recipe.channels = 2;
  folder.Write("a.wav", MakeWav(recipe, 88200));  // one second of stereo
  CComVariant source(folder.Wide("a.wav").c_str());
  auto host = MakeHost();
  auto format = Lpcm(44100, 2);
  CComPtr<ITranscoder> t;
  ASSERT_EQ(host->CreateTranscoder(source, format, &t), S_OK);
  ASSERT_TRUE(t);
  LONGLONG size = 0;
  EXPECT_EQ(t->GetSize(&size), E_UNEXPECTED);  // not opened yet
  // The form must match the source's own rate, and a refused Open leaves the transcoder free to be
  // opened properly.
  EXPECT_EQ(t->Open(source, Lpcm(48000, 2)), E_INVALIDARG);
  ASSERT_EQ(t->Open(source, format), S_OK);
  ASSERT_EQ(t->GetSize(&size), S_OK);
  // 88200 samples * 2 bytes, with no header counted.
  EXPECT_EQ(size, 176400);
  LONG duration = 0;
  ASSERT_EQ(t->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, 1000);

  ASSERT_EQ(t->Begin(), S_OK);
  EXPECT_EQ(ReadAll(t, 65536), BigEndianSamples(0, 88200));
  ASSERT_EQ(t->Seek(176397), S_OK);  // odd: the low byte of the last sample's neighbour
  // Three bytes remain, 176397 to 176399, so pieces of two come as 2 + 1 and do not line up with
  // samples.
  EXPECT_EQ(ReadAll(t, 2), BigEndianSamples(0, 88200).substr(176397));

  LONG actual = 0;
  LONGLONG position = 0;
  ASSERT_EQ(t->SetStartTime(500, &actual, &position), S_OK);
  EXPECT_EQ(actual, 500);
  // One second is 176400 bytes, so 500 ms falls at byte 88200.
  EXPECT_EQ(position, 88200);
  ASSERT_EQ(t->SetEndTime(750, &actual, &position), S_OK);
  EXPECT_EQ(actual, 750);
  // The end position is the last byte included: 750 ms is 132300, less one.
  EXPECT_EQ(position, 132299);
  // Bytes 88200 to 132299 are 44100 bytes, which is 22050 samples from sample 44100 on.
  EXPECT_EQ(ReadAll(t, 10000), BigEndianSamples(44100, 22050));
  EXPECT_EQ(t->End(), S_OK);

  EXPECT_EQ(t->SetSpeed(1.0), S_OK);
  EXPECT_EQ(t->SetSpeed(2.0), E_INVALIDARG);
  SAFEARRAY* bytes = nullptr;
  VARIANT_BOOL end = 0;
  EXPECT_EQ(t->Read(-1, &bytes, &end), E_INVALIDARG);
  ASSERT_EQ(t->Close(), S_OK);
  EXPECT_EQ(t->Read(10, &bytes, &end), E_UNEXPECTED);
  // End is accepted even after Close, while Read is not.
  EXPECT_EQ(t->End(), S_OK);
}

}  // namespace
}  // namespace haulhost
