// The format list Start builds: its order, its descriptors and its failures.
#include "server/FormatList.h"
#include "tests/server/ServerFixture.h"

namespace {

using servertest::Format;
using servertest::ImageString;
using servertest::ServerTest;

// The tests start the server on a host double that holds hand-made format objects, then read the
// resulting list back as strings and compare it, order included. Host formats and the eleven image
// outputs share that one list, so an expected value covers both. Vendor builds the vendor part
// that ends some entries: a semicolon, the common prefix, then the parameter. The failure test
// starts the server once with success and then again for each broken input, so it depends on the
// list from the first start. The last test needs no server and checks the flags rule on MIME types
// alone.
std::u16string Vendor(std::u16string_view parameter) {
  return u";" + std::u16string(VendorParameterPrefix()) + std::u16string(parameter);
}

// Shared by all entries of the ordering test, since each of its host formats has an audio MIME
// type.
constexpr std::u16string_view kHostFlags = u"FLAGS=01700000000000000000000000000000";

// The expected order is what results when the host formats are taken first and the images after
// them, each going to the front or the back. Profiled http-get formats go to the front, so h1, h6,
// h7 come out reversed; the rest keep their order behind them. Images 2 to 7 then go in front of
// everything, ending as 7 to 2, and 1 and 8 to 11 go to the back.
TEST_F(ServerTest, FormatListOrderPutsHttpGetFormatsWithAProfileFirst) {
  auto h1 = Format(u"audio/L16", u"LPCM");
  h1->speeds = doubles::Speeds({2, -2, 0.5});
  auto h2 = Format(u"audio/null-profile", std::nullopt);  // a NULL profile is an empty one
  auto h3 = Format(u"audio/empty-profile", u"");
  // This tag turns the entry into https-get and adds the _SecureStreamingCA parameter. Despite its
  // profile MP3 the entry stays out of the front group. The unknown tag of h7 counts as plain
  // http-get.
  auto h4 = Format(u"audio/secure", u"MP3", u"QVW.HTTPS");
  h4->vendorProfile = u"X";
  auto h5 = Format(u"audio/vendor", u"");
  h5->vendorProfile = u"VEND";
  auto h6 = Format(u"audio/aac", u"AAC");
  auto h7 = Format(u"audio/wma", u"WMA", u"other");
  auto h8 = Format(u"audio/unreadable-vendor", u"");
  h8->vendorProfile = u"never read";
  // A vendor profile that cannot be read costs the entry only its vendor part; Start still
  // succeeds.
  h8->failVendorProfile = E_FAIL;
  components.host->formats = {doubles::Unk(h1), doubles::Unk(h2), doubles::Unk(h3), doubles::Unk(h4), doubles::Unk(h5), doubles::Unk(h6), doubles::Unk(h7), doubles::Unk(h8)};
  ASSERT_EQ(Start(), S_OK);

  std::u16string h = std::u16string(kHostFlags);
  std::vector<std::u16string> expected = {
      ImageString(7), ImageString(6), ImageString(5), ImageString(4), ImageString(3), ImageString(2),
      u"http-get:*:audio/wma:PN=WMA;OP=01;CI=1;" + h,
      u"http-get:*:audio/aac:PN=AAC;OP=01;CI=1;" + h,
      u"http-get:*:audio/L16:PN=LPCM;OP=01;PS=2,-2,0.5;CI=1;" + h,
      u"http-get:*:audio/null-profile:OP=01;CI=1;" + h,
      u"http-get:*:audio/empty-profile:OP=01;CI=1;" + h,
      u"https-get:*:audio/secure:PN=MP3;OP=01;CI=1;" + h + Vendor(u"_SecureStreamingCA=1") + Vendor(u"_PN=X"),
      u"http-get:*:audio/vendor:OP=01;CI=1;" + h + Vendor(u"_PN=VEND"),
      u"http-get:*:audio/unreadable-vendor:OP=01;CI=1;" + h,
      ImageString(1), ImageString(8), ImageString(9), ImageString(10), ImageString(11),
  };
  EXPECT_EQ(FormatStrings(), expected);

  // Each entry keeps the format object it was made for.
  std::vector<ResourceUrl> formats = Formats();
  // Index 8 is h1: six images take 0 to 5, then come wma at 6 and aac at 7. The string belongs to
  // the caller, hence the SysFreeString.
  BSTR mime = nullptr;
  ASSERT_EQ(formats[8].format->get_MimeType(&mime), S_OK);
  EXPECT_EQ(servertest::Text(mime), u"audio/L16");
  SysFreeString(mime);
}

TEST_F(ServerTest, AHostWithoutFormatsLeavesTheElevenImageOutputs) {
  ASSERT_EQ(Start(), S_OK);
  std::vector<std::u16string> expected;
  for (int n : {7, 6, 5, 4, 3, 2, 1, 8, 9, 10, 11}) expected.push_back(ImageString(n));
  EXPECT_EQ(FormatStrings(), expected);
}

// The first start gives 12 entries, one host format plus eleven images. Each case then makes Start
// fail with its own code and expects the same 12 strings. Where a bad format is listed, the good
// one precedes it, so the failure strikes after a usable format.
TEST_F(ServerTest, AFailedBuildLeavesTheListAsItWas) {
  auto good = Format(u"audio/L16", u"LPCM");
  components.host->formats = {doubles::Unk(good)};
  ASSERT_EQ(Start(), S_OK);
  const std::vector<std::u16string> before = FormatStrings();
  ASSERT_EQ(before.size(), 12u);

  struct Case {
    const char* what;
    std::function<void()> arrange;
    HRESULT expected;
  } cases[] = {
      {"speeds of another type",
       [&] {
         auto f = Format(u"audio/x", u"X");
         f->speeds = _variant_t(2.0);
         components.host->formats = {doubles::Unk(good), doubles::Unk(f)};
       },
       E_INVALIDARG},
      {"speeds as integers",
       [&] {
         auto f = Format(u"audio/x", u"X");
         // Clear releases what the variant holds before its type and pointer are overwritten by
         // hand. The variant is then an array, but of VT_I4 elements, which is refused just like
         // the scalar above.
         f->speeds.Clear();
         f->speeds.vt = VT_ARRAY | VT_I4;
         f->speeds.parray = SafeArrayCreateVector(VT_I4, 0, 1);
         components.host->formats = {doubles::Unk(good), doubles::Unk(f)};
       },
       E_INVALIDARG},
      {"an element that is no format",
       [&] { components.host->formats = {doubles::Unk(good), CComPtr<IUnknown>(doubles::New<doubles::Hook>())}; },
       E_NOINTERFACE},
      {"no array", [&] { components.host->nullFormatArray = true; }, E_INVALIDARG},
      {"an unreadable transport tag",
       [&] {
         // Host settings carry over from case to case, so the null array of the case before has to
         // be switched off, or it would answer first with E_INVALIDARG.
         components.host->nullFormatArray = false;
         auto f = Format(u"audio/x", u"X", u"qvw.https");
         f->failTransportTag = E_ACCESSDENIED;
         components.host->formats = {doubles::Unk(good), doubles::Unk(f)};
       },
       E_ACCESSDENIED},
      {"no descriptor",
       [&] {
         components.host->formats = {doubles::Unk(good)};
         components.descriptors->failWith = REGDB_E_CLASSNOTREG;
       },
       REGDB_E_CLASSNOTREG},
  };
  for (const Case& c : cases) {
    c.arrange();
    EXPECT_EQ(Start(), c.expected) << c.what;
    // Undone before the list is read and before the next case runs; the other settings are left to
    // the cases themselves.
    components.descriptors->failWith = S_OK;
    EXPECT_EQ(FormatStrings(), before) << c.what;
  }
}

// The type counts only at the start of the string and in any letter case: "AUDIO/mpeg" matches,
// while "audi" is too short and "text/audio" has the word in the wrong place.
TEST(DlnaFlags, OneRuleTellsAudioAndVideoFromEverythingElse) {
  struct Case {
    std::u16string_view mime, flags;
  } cases[] = {
      {u"audio/mpeg", kDlnaFlagsAudioVideo}, {u"AUDIO/mpeg", kDlnaFlagsAudioVideo},
      {u"Video/mp4", kDlnaFlagsAudioVideo},  {u"image/jpeg", kDlnaFlagsOther},
      {u"audi", kDlnaFlagsOther},            {u"text/audio", kDlnaFlagsOther},
  };
  for (const Case& c : cases) EXPECT_EQ(DlnaFlagsFor(c.mime), c.flags) << compat::Utf16ToUtf8Lossy(c.mime);
  EXPECT_EQ(kDlnaFlagsAudioVideo.size(), 32u);
  EXPECT_EQ(kDlnaFlagsOther.size(), 32u);
}

}  // namespace
