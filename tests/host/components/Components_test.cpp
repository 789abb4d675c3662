/*
 * Creates the host's COM objects through their class registrations and checks what their
 * properties accept, refuse and give back. Most tests are about IProtocolInfo, whose text has four
 * fields separated by colons, the fourth being rebuilt from single properties or parsed back into
 * them. The fixture registers the classes before each test and holds the registrations as a
 * member, so objects can be created only while it lives. The last test works without the fixture
 * to show that the classes go away with that holder.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "host/components/ClassRegistrations.h"
#include "host/components/MediaFormat.h"
#include "host/components/NameValue.h"
#include "host/components/ProtocolInfo.h"
#include "tests/host/HostTestFiles.h"

namespace haulhost {
namespace {

// Flags are 32 hexadecimal digits; shorter values and other characters are refused in the
// malformed cases below.
const char16_t kFlagsAv[] = u"01700000000000000000000000000000";
const char16_t kFlagsImage[] = u"00F00000000000000000000000000000";

// Made the way the library makes its outside objects: any server context, IUnknown,
// OleRun, then the interface.
template <class Q>
CComPtr<Q> Activate(const CLSID& clsid) {
  CComPtr<IUnknown> unknown;
  // 0x17 joins the in-process server (1), in-process handler (2), local server (4) and remote
  // server (0x10) contexts.
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, 0x17, IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  CComPtr<Q> q;
  // After a failed creation the result stays null, so callers assert on it before use.
  if (unknown) {
    EXPECT_EQ(OleRun(unknown), S_OK);
    EXPECT_EQ(unknown.QueryInterface(&q), S_OK);
  }
  return q;
}

class ComponentsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(RegisterHostComponents(registrations_), S_OK); }
  // Registrations last as long as this member, which covers the test body and ends with the
  // fixture.
  ClassRegistrations registrations_;
};

// Takes the getter as a member pointer, so one helper serves all the text properties. The text is
// copied out because the BSTR is freed on return.
std::u16string Get(IProtocolInfo* p, HRESULT (IProtocolInfo::*getter)(BSTR*)) {
  CComBSTR b;
  EXPECT_EQ((p->*getter)(&b), S_OK);
  EXPECT_NE(b.m_str, nullptr);  // never a null BSTR
  return std::u16string(b.View());
}

// Returns the HRESULT unchecked, since callers expect either success or E_INVALIDARG. The BSTR
// lives only for the call, so the object has to keep its own copy.
HRESULT Put(IProtocolInfo* p, HRESULT (IProtocolInfo::*setter)(BSTR), const char16_t* text) {
  CComBSTR b(text);
  return (p->*setter)(b);
}

CComSafeArray<VARIANT> Speeds(std::initializer_list<CComVariant> values) {
  CComSafeArray<VARIANT> a;
  for (const auto& v : values) a.Add(v);
  return a;
}

// Reads the speeds back as text and checks on the way that the array holds variants and each
// variant a BSTR. An object without speeds must give an empty array; a null one counts as a
// failure.
std::vector<std::u16string> SpeedTexts(IProtocolInfo* p) {
  SAFEARRAY* array = nullptr;
  EXPECT_EQ(p->get_PlaySpeeds(&array), S_OK);
  std::vector<std::u16string> out;
  if (!array) {
    ADD_FAILURE() << "no array";
    return out;
  }
  VARTYPE vt = VT_EMPTY;
  SafeArrayGetVartype(array, &vt);
  EXPECT_EQ(vt, VT_VARIANT);
  // These starting bounds describe an empty array, so the loop runs zero times if the bounds can't
  // be read.
  LONG lower = 0, upper = -1;
  SafeArrayGetLBound(array, 1, &lower);
  SafeArrayGetUBound(array, 1, &upper);
  for (LONG i = lower; i <= upper; ++i) {
    // Declared inside the loop so that each copied element is freed before the next one is
    // fetched.
    CComVariant v;
    SafeArrayGetElement(array, &i, &v);
    EXPECT_EQ(v.vt, VT_BSTR);
    out.emplace_back(v.bstrVal);
  }
  // The getter hands the array over to the caller, who has to destroy it.
  SafeArrayDestroy(array);
  return out;
}

TEST_F(ComponentsTest, FourthFieldIsRenderedInTheDlnaForm) {
  auto p = Activate<IProtocolInfo>(CLSID_ProtocolInfo);
  ASSERT_TRUE(p);
  EXPECT_EQ(Get(p, &IProtocolInfo::get_AdditionalInfo), u"*");
  EXPECT_EQ(Get(p, &IProtocolInfo::get_ProfileName), u"");
  // Three empty fields and a "*", which stands for a fourth field without parameters.
  EXPECT_EQ(Get(p, &IProtocolInfo::get_ProtocolInfo), u":::*");

  ASSERT_EQ(Put(p, &IProtocolInfo::put_Protocol, u"http-get"), S_OK);
  ASSERT_EQ(Put(p, &IProtocolInfo::put_Network, u"*"), S_OK);
  ASSERT_EQ(Put(p, &IProtocolInfo::put_ContentFormat, u"image/jpeg"), S_OK);
  ASSERT_EQ(Put(p, &IProtocolInfo::put_DlnaFlags, kFlagsImage), S_OK);
  // Parameters that were never set are left out, so the flags stand alone here.
  EXPECT_EQ(Get(p, &IProtocolInfo::get_AdditionalInfo), std::u16string(u"DLNA.ORG_FLAGS=") + kFlagsImage);
  ASSERT_EQ(Put(p, &IProtocolInfo::put_ProfileName, u"JPEG_SM"), S_OK);
  // DLNA.ORG_OP has two digits, time seek first and range second: range alone gives 01, time seek
  // alone 10, both 11.
  ASSERT_EQ(p->put_RangeSupported(VARIANT_TRUE), S_OK);
  ASSERT_EQ(p->put_TimeSeekSupported(VARIANT_FALSE), S_OK);
  ASSERT_EQ(p->put_ConversionIndicator(VARIANT_TRUE), S_OK);
  auto speeds = Speeds({CComVariant(u"2"), CComVariant(u"-1/2")});
  ASSERT_EQ(p->put_PlaySpeeds(speeds), S_OK);
  // The parameters come in the fixed order PN, OP, PS, CI, FLAGS, whatever the order of the puts;
  // the flags were set first and still come last.
  const std::u16string fourth =
      std::u16string(u"DLNA.ORG_PN=JPEG_SM;DLNA.ORG_OP=01;DLNA.ORG_PS=2,-1/2;DLNA.ORG_CI=1;DLNA.ORG_FLAGS=") +
      kFlagsImage;
  EXPECT_EQ(Get(p, &IProtocolInfo::get_AdditionalInfo), fourth);
  EXPECT_EQ(Get(p, &IProtocolInfo::get_ProtocolInfo), u"http-get:*:image/jpeg:" + fourth);
  // An emptied profile is left out.
  ASSERT_EQ(Put(p, &IProtocolInfo::put_ProfileName, u""), S_OK);
  // A search backwards from position 0 can match only at the start, so this checks that OP now
  // leads the text.
  EXPECT_EQ(Get(p, &IProtocolInfo::get_AdditionalInfo).rfind(u"DLNA.ORG_OP=01;", 0), 0u);
}

TEST_F(ComponentsTest, VendorParametersSurviveRegeneration) {
  auto p = Activate<IProtocolInfo>(CLSID_ProtocolInfo);
  ASSERT_EQ(Put(p, &IProtocolInfo::put_ProfileName, u"LPCM"), S_OK);
  ASSERT_EQ(Put(p, &IProtocolInfo::put_DlnaFlags, kFlagsAv), S_OK);
  // Parameters that the object has no property for, added behind the ones it made itself.
  std::u16string appended =
      Get(p, &IProtocolInfo::get_AdditionalInfo) + u";HAUL_PN=Vendor;HAUL_SecureStreamingCA=1";
  ASSERT_EQ(Put(p, &IProtocolInfo::put_AdditionalInfo, appended.c_str()), S_OK);
  EXPECT_EQ(Get(p, &IProtocolInfo::get_AdditionalInfo), appended);
  // Later values are folded in; the vendor parameters stay at the end.
  ASSERT_EQ(p->put_TimeSeekSupported(VARIANT_TRUE), S_OK);
  // Replaces the flags that were parsed from the text, while OP, absent until now, is inserted
  // between PN and FLAGS.
  ASSERT_EQ(Put(p, &IProtocolInfo::put_DlnaFlags, u"01F00000000000000000000000000000"), S_OK);
  EXPECT_EQ(Get(p, &IProtocolInfo::get_AdditionalInfo),
            u"DLNA.ORG_PN=LPCM;DLNA.ORG_OP=10;DLNA.ORG_FLAGS=01F00000000000000000000000000000;HAUL_PN=Vendor;"
            u"HAUL_SecureStreamingCA=1");
}

TEST_F(ComponentsTest, WholeStringParsesBack) {
  auto p = Activate<IProtocolInfo>(CLSID_ProtocolInfo);
  // The content format contains semicolons and equals signs, so only colons may separate the first
  // three fields. In the fourth field the semicolon separates parameters.
  const std::u16string text =
      std::u16string(u"https-get:*:audio/L16;rate=44100;channels=2:DLNA.ORG_PN=LPCM;") +
      u"DLNA.ORG_OP=11;DLNA.ORG_PS=2,0.5;DLNA.ORG_CI=1;DLNA.ORG_FLAGS=" + kFlagsAv +
      u";HAUL_SecureStreamingCA=1";
  ASSERT_EQ(Put(p, &IProtocolInfo::put_ProtocolInfo, text.c_str()), S_OK);
  EXPECT_EQ(Get(p, &IProtocolInfo::get_Protocol), u"https-get");
  EXPECT_EQ(Get(p, &IProtocolInfo::get_Network), u"*");
  EXPECT_EQ(Get(p, &IProtocolInfo::get_ContentFormat), u"audio/L16;rate=44100;channels=2");
  EXPECT_EQ(Get(p, &IProtocolInfo::get_ProfileName), u"LPCM");
  EXPECT_EQ(Get(p, &IProtocolInfo::get_DlnaFlags), kFlagsAv);
  VARIANT_BOOL b = 0;
  p->get_TimeSeekSupported(&b);
  EXPECT_EQ(b, VARIANT_TRUE);
  p->get_RangeSupported(&b);
  EXPECT_EQ(b, VARIANT_TRUE);
  p->get_ConversionIndicator(&b);
  EXPECT_EQ(b, VARIANT_TRUE);
  EXPECT_EQ(SpeedTexts(p), (std::vector<std::u16string>{u"2", u"0.5"}));
  // The input already has the parameters in the order the object writes them, so the output must
  // match it exactly.
  EXPECT_EQ(Get(p, &IProtocolInfo::get_ProtocolInfo), text);

  // A copy made through the text alone says the same.
  auto copy = Activate<IProtocolInfo>(CLSID_ProtocolInfo);
  ASSERT_EQ(Put(copy, &IProtocolInfo::put_ProtocolInfo, Get(p, &IProtocolInfo::get_ProtocolInfo).c_str()),
            S_OK);
  EXPECT_EQ(Get(copy, &IProtocolInfo::get_ProtocolInfo), text);
  // A put of the whole text replaces everything: "*" as the fourth field clears the profile and
  // speeds of the earlier text.
  ASSERT_EQ(Put(copy, &IProtocolInfo::put_ProtocolInfo, u"http-get:*:video/mpeg:*"), S_OK);
  EXPECT_EQ(Get(copy, &IProtocolInfo::get_ProfileName), u"");
  EXPECT_TRUE(SpeedTexts(copy).empty());
}

TEST_F(ComponentsTest, MalformedTextIsRefusedAndChangesNothing) {
  auto p = Activate<IProtocolInfo>(CLSID_ProtocolInfo);
  const std::u16string good = std::u16string(u"http-get:*:image/png:DLNA.ORG_FLAGS=") + kFlagsImage;
  ASSERT_EQ(Put(p, &IProtocolInfo::put_ProtocolInfo, good.c_str()), S_OK);
  // In order: an empty text, a missing and an empty fourth field, OP with one and with three
  // digits, CI that is no digit, flags too short and with a G, a speed that is no number, an empty
  // speed, a zero denominator, a repeated parameter, and one without a value.
  const char16_t* bad[] = {
      u"",
      u"http-get:*:image/png",
      u"http-get:*:image/png:",
      u"http-get:*:image/png:DLNA.ORG_OP=2",
      u"http-get:*:image/png:DLNA.ORG_OP=011",
      u"http-get:*:image/png:DLNA.ORG_CI=yes",
      u"http-get:*:image/png:DLNA.ORG_FLAGS=0170",
      u"http-get:*:image/png:DLNA.ORG_FLAGS=0170000000000000000000000000000G",
      u"http-get:*:image/png:DLNA.ORG_PS=fast",
      u"http-get:*:image/png:DLNA.ORG_PS=2,,4",
      u"http-get:*:image/png:DLNA.ORG_PS=1/0",
      u"http-get:*:image/png:DLNA.ORG_PN=A;DLNA.ORG_PN=B",
      u"http-get:*:image/png:DLNA.ORG_PN",
  };
  for (const char16_t* text : bad) {
    EXPECT_EQ(Put(p, &IProtocolInfo::put_ProtocolInfo, text), E_INVALIDARG) << compat::Utf16ToUtf8Lossy(text);
    // Checked after every refusal, because a parser that stored fields as it went would leave the
    // object half changed.
    EXPECT_EQ(Get(p, &IProtocolInfo::get_ProtocolInfo), good);
  }
  EXPECT_EQ(Put(p, &IProtocolInfo::put_AdditionalInfo, u"DLNA.ORG_OP=x"), E_INVALIDARG);
  // Single properties refuse the separators of the whole text: a colon would shift the fields, and
  // a semicolon in the profile name would begin another parameter.
  EXPECT_EQ(Put(p, &IProtocolInfo::put_Protocol, u"http:get"), E_INVALIDARG);
  EXPECT_EQ(Put(p, &IProtocolInfo::put_ContentFormat, u"a:b"), E_INVALIDARG);
  EXPECT_EQ(Put(p, &IProtocolInfo::put_ProfileName, u"A;B"), E_INVALIDARG);
  EXPECT_EQ(Put(p, &IProtocolInfo::put_DlnaFlags, u"017"), E_INVALIDARG);
  EXPECT_EQ(Get(p, &IProtocolInfo::get_ProtocolInfo), good);
}

TEST_F(ComponentsTest, PlaySpeedsAreAlwaysAnArrayOfVariant) {
  auto p = Activate<IProtocolInfo>(CLSID_ProtocolInfo);
  EXPECT_TRUE(SpeedTexts(p).empty());
  // Numbers are turned into their short text form, so 2.0 reads back as "2" and not "2.000000".
  auto numbers = Speeds({CComVariant(2.0), CComVariant(0.5), CComVariant(-2.0)});
  ASSERT_EQ(p->put_PlaySpeeds(numbers), S_OK);
  EXPECT_EQ(SpeedTexts(p), (std::vector<std::u16string>{u"2", u"0.5", u"-2"}));
  // A null array clears the speeds, and the fourth field falls back to "*".
  ASSERT_EQ(p->put_PlaySpeeds(nullptr), S_OK);
  EXPECT_TRUE(SpeedTexts(p).empty());
  EXPECT_EQ(Get(p, &IProtocolInfo::get_AdditionalInfo), u"*");

  // The text "2" would be a valid speed; it is the BSTR element type of the array that is refused.
  CComSafeArray<BSTR> notVariants;
  notVariants.Add(CComBSTR(u"2"));
  EXPECT_EQ(p->put_PlaySpeeds(notVariants), E_INVALIDARG);
  // Accepted as it stands, this speed would put a CI parameter of its own into the fourth field.
  auto separators = Speeds({CComVariant(u"2;DLNA.ORG_CI=1")});
  EXPECT_EQ(p->put_PlaySpeeds(separators), E_INVALIDARG);
  EXPECT_EQ(p->get_PlaySpeeds(nullptr), E_POINTER);
}

TEST_F(ComponentsTest, FlagValuesReadBackAsTheyWerePut) {
  auto p = Activate<IProtocolInfo>(CLSID_ProtocolInfo);
  // VARIANT_TRUE is -1. Another non-zero value still counts as true in the text, yet is given back
  // unchanged as 1.
  ASSERT_EQ(p->put_TimeSeekSupported(1), S_OK);
  VARIANT_BOOL b = 0;
  p->get_TimeSeekSupported(&b);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(Get(p, &IProtocolInfo::get_AdditionalInfo), u"DLNA.ORG_OP=10");
}

TEST_F(ComponentsTest, MediaFormat) {
  auto f = Activate<IMediaFormat>(CLSID_MediaFormat);
  ASSERT_TRUE(f);
  CComVariant speeds;
  ASSERT_EQ(f->get_PlaySpeeds(&speeds), S_OK);
  EXPECT_EQ(speeds.vt, VT_ARRAY | VT_R8);  // never VT_EMPTY
  EXPECT_EQ(SafeArrayGetDim(speeds.parray), 1u);
  // Unlike IProtocolInfo, this interface keeps its speeds as an array of doubles inside a variant.
  CComSafeArray<double> values;
  values.Add(2.0);
  values.Add(-2.0);
  CComVariant put(values.m_psa);
  ASSERT_EQ(f->put_PlaySpeeds(put), S_OK);
  CComVariant back;
  ASSERT_EQ(f->get_PlaySpeeds(&back), S_OK);
  ASSERT_EQ(back.vt, VT_ARRAY | VT_R8);
  CComSafeArray<double> read(back.parray);
  ASSERT_EQ(read.GetCount(), 2u);
  EXPECT_EQ(read[0], 2.0);
  EXPECT_EQ(read[1], -2.0);
  // Neither a single text nor an array of variants will do, even when the variants hold doubles.
  EXPECT_EQ(f->put_PlaySpeeds(CComVariant(u"2")), E_INVALIDARG);
  EXPECT_EQ(f->put_PlaySpeeds(CComVariant(Speeds({CComVariant(2.0)}).m_psa)), E_INVALIDARG);
  // An empty variant clears the speeds, and reading them then gives an array with no elements.
  ASSERT_EQ(f->put_PlaySpeeds(CComVariant()), S_OK);
  CComVariant cleared;
  ASSERT_EQ(f->get_PlaySpeeds(&cleared), S_OK);
  EXPECT_EQ(CComSafeArray<double>(cleared.parray).GetCount(), 0u);

  CComBSTR mime(u"audio/L16;rate=48000;channels=1");
  ASSERT_EQ(f->put_MimeType(mime), S_OK);
  // A null BSTR is accepted as an empty text, and the getter must answer with a real, empty BSTR.
  ASSERT_EQ(f->put_ProfileName(nullptr), S_OK);
  ASSERT_EQ(f->put_Converted(VARIANT_TRUE), S_OK);
  CComBSTR gotMime, gotProfile;
  f->get_MimeType(&gotMime);
  f->get_ProfileName(&gotProfile);
  EXPECT_EQ(gotMime.View(), mime.View());
  ASSERT_NE(gotProfile.m_str, nullptr);
  EXPECT_EQ(gotProfile.Length(), 0u);
  // seek starts with a value that is neither true nor false, so the check passes only if the
  // getter wrote to it.
  VARIANT_BOOL converted = 0, seek = 5;
  f->get_Converted(&converted);
  f->get_TimeSeekSupported(&seek);
  EXPECT_EQ(converted, VARIANT_TRUE);
  EXPECT_EQ(seek, VARIANT_FALSE);

  // Without vendor values the optional interfaces answer empty texts, which mean none.
  CComPtr<IFormatVendorProfile> vendor;
  CComPtr<IFormatTransportTag> tag;
  ASSERT_EQ(f.QueryInterface(&vendor), S_OK);
  ASSERT_EQ(f.QueryInterface(&tag), S_OK);
  CComBSTR name, transport;
  vendor->get_VendorProfileName(&name);
  tag->get_TransportTag(&transport);
  EXPECT_EQ(name.Length(), 0u);
  EXPECT_EQ(transport.Length(), 0u);

  // The vendor values are handed over at creation, and the tag is then read through the optional
  // interface of the new object.
  MediaFormat::Values v;
  v.transportTag = u"qvw.https";
  v.vendorProfileName = u"VP";
  CComPtr<IMediaFormat> tagged;
  ASSERT_EQ(MediaFormat::Create(v, &tagged), S_OK);
  CComQIPtr<IFormatTransportTag> taggedTag(tagged.p);
  CComBSTR t;
  taggedTag->get_TransportTag(&t);
  EXPECT_EQ(t.View(), u"qvw.https");
}

TEST_F(ComponentsTest, NameValue) {
  auto pair = Activate<INameValue>(CLSID_NameValue);
  ASSERT_TRUE(pair);
  CComBSTR name, value;
  ASSERT_EQ(pair->get_Name(&name), S_OK);
  // A name that was never put is an empty BSTR, not a null one.
  ASSERT_NE(name.m_str, nullptr);
  ASSERT_EQ(pair->put_Name(CComBSTR(u"duration")), S_OK);
  ASSERT_EQ(pair->put_Value(CComBSTR(u"0:00:01.000")), S_OK);
  // Fresh holders, since name already owns the text of the first read and its address should not
  // be passed out again.
  CComBSTR n, v;
  pair->get_Name(&n);
  pair->get_Value(&v);
  EXPECT_EQ(n.View(), u"duration");
  EXPECT_EQ(v.View(), u"0:00:01.000");
}

TEST(ComponentsRegistrationTest, RevokedWithTheRegistrations) {
  haulserv::test::TempRegistry registry;  // an empty registry: nothing else can answer
  {
    ClassRegistrations r;
    ASSERT_EQ(RegisterHostComponents(r), S_OK);
  }
  CComPtr<IUnknown> unknown;
  // The holder r went out of scope above, so the class it had registered must no longer be found.
  EXPECT_EQ(CoCreateInstance(CLSID_NameValue, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&unknown)),
            REGDB_E_CLASSNOTREG);
}

}  // namespace
}  // namespace haulhost
