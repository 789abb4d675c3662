// Folding the format list into the capability list, and the capability object.
#include "server/ProtocolInfoOps.h"
#include "server/ZrvHaulservCap.h"
#include "tests/server/ServerFixture.h"

namespace {

using servertest::ImageString;
using servertest::ServerTest;

// The defaults stand for an unconverted JPEG_SM form over http-get with byte ranges and no speeds.
// A case copies them and changes only the values it is about.
struct Fields {
  std::u16string protocol = u"http-get", mime = u"image/jpeg", profile = u"JPEG_SM";
  VARIANT_BOOL timeSeek = VARIANT_FALSE, range = VARIANT_TRUE, converted = VARIANT_FALSE;
  std::vector<std::u16string> speeds;
  std::u16string flags = u"00F00000000000000000000000000000";
};

// Gives the format object and its descriptor the same MIME type and profile, so the two halves of
// an entry agree. Render comes last, after every field has been set.
FormatEntry Entry(const Fields& f) {
  auto d = doubles::New<doubles::ProtocolInfo>();
  d->protocol = f.protocol, d->network = u"*", d->contentFormat = f.mime, d->profile = f.profile;
  d->timeSeek = f.timeSeek, d->range = f.range, d->conversion = f.converted, d->speeds = f.speeds;
  d->flags = f.flags;
  d->Render();
  return FormatEntry{servertest::Format(f.mime, f.profile).p, d.p};
}

std::vector<std::u16string> Strings(const FormatList& list) {
  std::vector<std::u16string> out;
  for (const auto& e : list) out.push_back(servertest::WholeString(e.descriptor));
  return out;
}

}  // namespace

class MergeTest : public ServerTest {};

// Each case compares whole descriptor strings. In the OP pair the first digit stands for time seek
// and the second for byte ranges, so OP=10 is time seek alone.
TEST_F(MergeTest, TheMergeTable) {
  Fields sm, smConverted, med, noProfile, https, av, seek;
  smConverted.converted = VARIANT_TRUE;
  med.profile = u"JPEG_MED";
  noProfile.profile = u"";
  https.protocol = u"https-get";
  // Joined with the flags of av2 below this is a bitwise OR: the leading digits 017 and 00F give
  // 01F.
  av.mime = u"audio/L16", av.profile = u"LPCM", av.flags = u"01700000000000000000000000000000";
  av.speeds = {u"2", u"-2"};
  Fields av2 = av;
  // The 2 is already among the speeds of av and the 4 comes twice, so 2,-2 joined with 2,4,4 must
  // give 2,-2,4: first-seen order, without repeats.
  av2.flags = u"00F00000000000000000000000000000", av2.speeds = {u"2", u"4", u"4"};
  // Ranges are off here and in avNoRange, so when those two are folded only the time seek can
  // show, as OP=10.
  seek = av, seek.timeSeek = VARIANT_TRUE, seek.range = VARIANT_FALSE;
  Fields avNoRange = av;
  avNoRange.range = VARIANT_FALSE;
  Fields smNoRange = sm;
  smNoRange.range = VARIANT_FALSE;

  struct Case {
    const char* what;
    std::vector<Fields> in;
    std::vector<std::u16string> out;
  } cases[] = {
      {"unconverted and converted of one profile fold, converted",
       {sm, smConverted},
       {u"http-get:*:image/jpeg:PN=JPEG_SM;OP=01;CI=1;FLAGS=00F00000000000000000000000000000"}},
      {"no profile: never the same", {noProfile, noProfile},
       {u"http-get:*:image/jpeg:OP=01;CI=0;FLAGS=00F00000000000000000000000000000",
        u"http-get:*:image/jpeg:OP=01;CI=0;FLAGS=00F00000000000000000000000000000"}},
      {"http-get and https-get stay apart", {sm, https},
       {u"http-get:*:image/jpeg:PN=JPEG_SM;OP=01;CI=0;FLAGS=00F00000000000000000000000000000",
        u"https-get:*:image/jpeg:PN=JPEG_SM;OP=01;CI=0;FLAGS=00F00000000000000000000000000000"}},
      {"flags are joined, speeds added once each", {av, av2},
       {u"http-get:*:audio/L16:PN=LPCM;OP=01;PS=2,-2,4;CI=0;FLAGS=01F00000000000000000000000000000"}},
      {"a time seek is joined in", {avNoRange, seek},
       {u"http-get:*:audio/L16:PN=LPCM;OP=10;PS=2,-2;CI=0;FLAGS=01700000000000000000000000000000"}},
      {"a false operation clears nothing", {sm, smNoRange},
       {u"http-get:*:image/jpeg:PN=JPEG_SM;OP=01;CI=0;FLAGS=00F00000000000000000000000000000"}},
      {"a group keeps the place of its first member", {sm, med, smConverted},
       {u"http-get:*:image/jpeg:PN=JPEG_SM;OP=01;CI=1;FLAGS=00F00000000000000000000000000000",
        u"http-get:*:image/jpeg:PN=JPEG_MED;OP=01;CI=0;FLAGS=00F00000000000000000000000000000"}},
  };
  for (const Case& c : cases) {
    FormatList in;
    for (const Fields& f : c.in) in.push_back(Entry(f));
    // Taken before the merge, because the entries share their descriptor objects with the caller:
    // a merge that wrote its result into the first member would show up as a difference here.
    std::vector<std::u16string> before = Strings(in);
    FormatList merged = MergeFormatList(in);
    EXPECT_EQ(Strings(merged), c.out) << c.what;
    EXPECT_EQ(Strings(in), before) << c.what << ": the given descriptors changed";
    ASSERT_FALSE(merged.empty());
    EXPECT_EQ(merged[0].format.p, in[0].format.p) << c.what;
    // The merged list gets a new descriptor even for a group of one, as with the http-get entry
    // beside the https-get one, while the format object stays that of the first member.
    EXPECT_NE(merged[0].descriptor.p, in[0].descriptor.p) << c.what;
  }
}

TEST_F(MergeTest, StringsInArrays) {
  CComSafeArray<VARIANT> list;
  list.Create(0, 0);
  list.Add(_variant_t(u"2"));
  list.Add(_variant_t(2.5));
  // The elements need not be strings. The number 2.5 is compared as its text, so it equals "2.5",
  // and "2.0" matches neither element.
  EXPECT_TRUE(IsStringInArray(_bstr_t(u"2"), list));
  EXPECT_TRUE(IsStringInArray(_bstr_t(u"2.5"), list));
  EXPECT_FALSE(IsStringInArray(_bstr_t(u"2.0"), list));
  // A null string is simply not found; it raises nothing.
  EXPECT_FALSE(IsStringInArray(nullptr, list));
  list.Add(_variant_t(static_cast<IUnknown*>(doubles::New<doubles::Hook>().p)));
  // An object has no text form, so converting it throws. The searched text has to be absent from
  // the elements before it, or the search would end with a match and never reach the object.
  EXPECT_THROW(IsStringInArray(_bstr_t(u"absent"), list), _com_error);
}

TEST_F(ServerTest, TheCapabilityListFoldsTheServersFormats) {
  ASSERT_EQ(Start(), S_OK);
  CComPtr<IZrvHaulservCap> cap;
  ASSERT_EQ(server->GetServerCap(&cap), S_OK);
  SAFEARRAY* array = nullptr;
  ASSERT_EQ(cap->GetProtocolInfos(&array), S_OK);
  CComSafeArray<BSTR> strings;
  // Attach hands the array over to the wrapper, which destroys it at the end of the test.
  ASSERT_EQ(strings.Attach(array), S_OK);
  EXPECT_EQ(strings.GetLowerBound(), 0);
  std::vector<std::u16string> got;
  for (LONG i = 0; i < static_cast<LONG>(strings.GetCount()); ++i) got.push_back(servertest::Text(strings[i]));
  std::u16string ci1 = u";CI=1;";
  // The folded form differs from the unconverted one only in its CI value, so the expected text is
  // the unconverted string with those six characters exchanged.
  auto converted = [&](int n) {
    std::u16string s = ImageString(n);
    return s.replace(s.find(u";CI=0;"), 6, ci1);
  };
  // Eleven server entries shrink to eight: three pairs of an unconverted and a converted form fold
  // into one CI=1 entry each, and the others pass through.
  EXPECT_EQ(got, (std::vector<std::u16string>{converted(4), converted(3), converted(2), ImageString(1),
                                                ImageString(8), ImageString(9), ImageString(10), ImageString(11)}));
  // The server's own list is untouched.
  EXPECT_EQ(FormatStrings().size(), 11u);
  EXPECT_EQ(FormatStrings()[3], ImageString(4));

  EXPECT_EQ(cap->GetProtocolInfos(nullptr), E_POINTER);
}

TEST_F(ServerTest, ACapabilityObjectMadeByTheHostIsEmpty) {
  CComObject<CZrvHaulservCap>* object = nullptr;
  ASSERT_EQ(CComObject<CZrvHaulservCap>::CreateInstance(&object), S_OK);
  // CreateInstance returns an object without references; this pointer takes the first one and so
  // controls its lifetime.
  CComPtr<IZrvHaulservCap> cap(object);
  SAFEARRAY* array = nullptr;
  ASSERT_EQ(cap->GetProtocolInfos(&array), S_OK);
  // Without any formats the caller still receives a real array with no elements, not a null
  // pointer.
  ASSERT_NE(array, nullptr);
  CComSafeArray<BSTR> strings;
  ASSERT_EQ(strings.Attach(array), S_OK);
  EXPECT_EQ(strings.GetCount(), 0u);
}

TEST_F(ServerTest, ADescriptorWithoutASpeedArrayFailsGetServerCap) {
  // Set before Start so that the descriptors made from then on lack the array. Start itself still
  // succeeds; the error appears only when GetServerCap folds the list.
  components.descriptors->onCreate = [](doubles::ProtocolInfo* d) { d->noSpeedArray = true; };
  ASSERT_EQ(Start(), S_OK);
  CComPtr<IZrvHaulservCap> cap;
  EXPECT_EQ(server->GetServerCap(&cap), E_INVALIDARG);
  EXPECT_EQ(cap, nullptr);
}
