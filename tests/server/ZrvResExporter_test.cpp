// The exporter's set-up and its direct export: which base URLs a selector picks, and what
// each description carries.
#include "server/ZrvResExporter.h"
#include "tests/server/ServerFixture.h"

namespace {

using servertest::ServerTest;
using servertest::Text;

// One Run's outcome, flattened for comparison. urls and attributeNames grow by one entry for each
// description, so the same index means the same description. protocolInfos grows by one for each
// attribute of that name, so it lines up with them when a description carries exactly one.
struct Export {
  HRESULT hr = E_UNEXPECTED;
  std::vector<std::u16string> urls;
  std::vector<std::u16string> protocolInfos;
  std::vector<std::vector<std::u16string>> attributeNames;
};

class ExporterTest : public ServerTest {
 protected:
  // CreateInstance returns an object with a reference count of zero, and the CComPtr takes the
  // first reference. The checks here are EXPECT because gtest's ASSERT macros cannot be used in a
  // function that returns a value.
  CComPtr<CZrvResExporter> Make(std::vector<std::u16string> baseUrls) {
    CComObject<CZrvResExporter>* object = nullptr;
    EXPECT_EQ(CComObject<CZrvResExporter>::CreateInstance(&object), S_OK);
    CComPtr<CZrvResExporter> exporter(object);
    EXPECT_EQ(exporter->Initialize(baseUrls, u"/XLTP.cgi", 0, components.host, {}), S_OK);
    return exporter;
  }

  // Calls ExportDirect and unpacks the whole collection. A null id, mime or profile reaches the
  // exporter as a null BSTR rather than an empty one, because the two are different inputs. The
  // reserved argument is an empty string, since a null one is refused.
  static Export Run(IZrvResExporter* exporter, const VARIANT& selector, const char16_t* mime = u"image/jpeg",
                    const char16_t* profile = u"JPEG_SM", VARIANT_BOOL converted = VARIANT_FALSE,
                    const char16_t* id = u"a.jpg") {
    Export out;
    CComPtr<IZrvExportedResInfos> infos;
    _bstr_t idText(id), reserved(u""), mimeText(mime), profileText(profile);
    out.hr = exporter->ExportDirect(id ? static_cast<BSTR>(idText) : nullptr, reserved,
                                    mime ? static_cast<BSTR>(mimeText) : nullptr,
                                    profile ? static_cast<BSTR>(profileText) : nullptr, converted, selector, &infos);
    // A failed export must leave the out pointer null. The lists then stay empty, which lets a
    // table row expect an HRESULT together with no URLs.
    if (FAILED(out.hr)) {
      EXPECT_EQ(infos, nullptr);
      return out;
    }
    LONG count = 0;
    infos->get_Count(&count);
    for (LONG i = 0; i < count; ++i) {
      CComPtr<IZrvExportedResInfo> info;
      EXPECT_EQ(infos->get_Item(_variant_t(i), &info), S_OK);
      BSTR url = nullptr;
      EXPECT_EQ(info->get_Url(&url), S_OK);
      out.urls.push_back(Text(url));
      // The getter passes ownership of the BSTR to the caller, so it is freed once its text has
      // been copied into the result.
      SysFreeString(url);
      CComPtr<IZrvResAttributes> attributes;
      EXPECT_EQ(info->get_Attributes(&attributes), S_OK);
      LONG n = 0;
      attributes->get_Count(&n);
      std::vector<std::u16string> names;
      for (LONG j = 0; j < n; ++j) {
        CComPtr<IZrvResAttribute> a;
        EXPECT_EQ(attributes->get_Item(_variant_t(j), &a), S_OK);
        BSTR name = nullptr, value = nullptr;
        a->get_Name(&name);
        a->get_Value(&value);
        names.push_back(Text(name));
        // Other attributes leave just their names in the result. An unexpected one therefore shows
        // up in attributeNames, not here.
        if (Text(name) == u"protocolInfo") out.protocolInfos.push_back(Text(value));
        SysFreeString(name);
        SysFreeString(value);
      }
      out.attributeNames.push_back(names);
    }
    return out;
  }

  // The variant takes its own reference to the object. For VT_DISPATCH the tag alone is changed
  // and no IDispatch is queried for, so the exporter meets the same pointer under the other type.
  // A null object gives an object variant that holds a null pointer.
  static _variant_t Object(IUnknown* object, VARTYPE type = VT_UNKNOWN) {
    _variant_t v(object, true);
    if (type == VT_DISPATCH) v.vt = VT_DISPATCH;
    return v;
  }
};

TEST_F(ExporterTest, TheSelectorPicksTheBaseUrls) {
  CComPtr<CZrvResExporter> exporter =
      Make({u"http://10.0.0.1:80/", u"https://10.0.0.1:443/", u"HTTP://10.0.0.2/", u"http://10.0.0.3:80/"});
  // Holds a reference to each selector, because the lambda returns a bare pointer. back() is the
  // selector made last, so the failure flags below must be set right after the call they belong
  // to.
  std::vector<CComPtr<doubles::Selector>> selectors;
  auto selector = [&](std::optional<std::u16string> address) -> IUnknown* {
    auto s = doubles::New<doubles::Selector>();
    s->address = std::move(address);
    selectors.push_back(s);
    return static_cast<IExportTarget*>(s.p);
  };
  _variant_t error;
  error.vt = VT_ERROR;
  // Automation marks an omitted optional argument with VT_ERROR and this code, so it has to act
  // like an empty selector.
  error.scode = DISP_E_PARAMNOTFOUND;
  _variant_t null;
  null.vt = VT_NULL;
  auto notATarget = doubles::New<doubles::Hook>();
  IUnknown* failing = selector(u"x");
  selectors.back()->failGetAddress = E_ACCESSDENIED;
  IUnknown* nullAddress = selector(u"x");
  selectors.back()->nullAddress = true;

  // After the base URL come 0, the escaped id, d, the converted flag, the MIME type and the
  // profile. In the id the dot becomes %2e, in the profile the underscore becomes %5f, and the
  // slash of the MIME type becomes %ff.
  const std::u16string first = u"http://10.0.0.1:80/0/a%2ejpg/d/0/image%ffjpeg/JPEG%5fSM";
  const std::u16string secure = u"https://10.0.0.1:443/0/a%2ejpg/d/0/image%ffjpeg/JPEG%5fSM";
  const std::u16string third = u"http://10.0.0.3:80/0/a%2ejpg/d/0/image%ffjpeg/JPEG%5fSM";
  // An address selects the first base URL that contains it. ":443" occurs in the https URL alone,
  // "10.0.0." occurs in all four and so gives the first, and an empty address is contained in any
  // string and gives the first too. A selector's own failure comes back as its HRESULT.
  struct Case {
    const char* what;
    _variant_t selector;
    HRESULT hr;
    std::vector<std::u16string> urls;
  } cases[] = {
      {"empty: every http base URL", _variant_t(), S_OK, {first, third}},
      {"null", null, S_OK, {first, third}},
      {"a missing argument", error, S_OK, {first, third}},
      {"an address only the https one holds", Object(selector(u":443")), S_OK, {secure}},
      {"an address all hold: the first", Object(selector(u"10.0.0.")), S_OK, {first}},
      {"an address in a capital-scheme one", Object(selector(u"10.0.0.2"), VT_DISPATCH), S_OK,
       {u"HTTP://10.0.0.2/0/a%2ejpg/d/0/image%ffjpeg/JPEG%5fSM"}},
      {"an empty address", Object(selector(u"")), S_OK, {first}},
      {"a NULL address", Object(selector(std::nullopt)), S_OK, {first}},
      {"an address none holds", Object(selector(u"10.0.0.9")), E_FAIL, {}},
      {"a boolean", _variant_t(true), E_FAIL, {}},
      {"a string", _variant_t(u"10.0.0.1"), E_FAIL, {}},
      {"an integer", _variant_t(1L), E_FAIL, {}},
      {"a null object", Object(nullptr), E_INVALIDARG, {}},
      {"a null dispatch object", Object(nullptr, VT_DISPATCH), E_INVALIDARG, {}},
      {"an object that is no target", Object(notATarget), E_NOINTERFACE, {}},
      {"a target whose address fails", Object(failing), E_ACCESSDENIED, {}},
      {"a target without an address", Object(nullAddress), E_POINTER, {}},
  };
  for (const Case& c : cases) {
    Export e = Run(exporter, c.selector);
    EXPECT_EQ(e.hr, c.hr) << c.what;
    EXPECT_EQ(e.urls, c.urls) << c.what;
  }

  // No http base URL: an empty collection.
  EXPECT_EQ(Run(Make({u"https://10.0.0.1:443/"}), _variant_t()).urls, std::vector<std::u16string>{});
  // Finding no http URL without a selector is a success with nothing in it, unlike an address that
  // matches nothing, which is E_FAIL.
  EXPECT_EQ(Run(Make({u"https://10.0.0.1:443/"}), _variant_t()).hr, S_OK);
}

TEST_F(ExporterTest, EachDescriptionCarriesItsUrlAndProtocolInfoAlone) {
  CComPtr<CZrvResExporter> exporter = Make({u"http://10.0.0.1/"});
  const std::u16string zeros = u"000000000000000000000000";
  // The converted flag counts as set just for VARIANT_TRUE, which is -1: the row that passes 1
  // gets /d/0/ and CI=0. A null and an empty profile act alike, dropping PN= and ending the URL
  // with a bare slash. The image rows expect other FLAGS than the audio and video rows, and the
  // case of AUDIO is kept.
  struct Case {
    const char16_t* mime;
    const char16_t* profile;
    VARIANT_BOOL converted;
    std::u16string url, protocolInfo;
  } cases[] = {
      {u"image/jpeg", u"JPEG_SM", VARIANT_TRUE, u"http://10.0.0.1/0/a%2ejpg/d/1/image%ffjpeg/JPEG%5fSM",
       u"http-get:*:image/jpeg:PN=JPEG_SM;OP=01;CI=1;FLAGS=00F00000" + zeros},
      {u"image/jpeg", u"JPEG_SM", 1, u"http://10.0.0.1/0/a%2ejpg/d/0/image%ffjpeg/JPEG%5fSM",
       u"http-get:*:image/jpeg:PN=JPEG_SM;OP=01;CI=0;FLAGS=00F00000" + zeros},
      {u"AUDIO/mpeg", u"MP3", VARIANT_FALSE, u"http://10.0.0.1/0/a%2ejpg/d/0/AUDIO%ffmpeg/MP3",
       u"http-get:*:AUDIO/mpeg:PN=MP3;OP=01;CI=0;FLAGS=01700000" + zeros},
      {u"video/mp4", nullptr, VARIANT_FALSE, u"http://10.0.0.1/0/a%2ejpg/d/0/video%ffmp4/",
       u"http-get:*:video/mp4:OP=01;CI=0;FLAGS=01700000" + zeros},
      {u"audio/x-lockmere", u"", VARIANT_FALSE, u"http://10.0.0.1/0/a%2ejpg/d/0/audio%ffx%2dlockmere/",
       u"http-get:*:audio/x-lockmere:OP=01;CI=0;FLAGS=01700000" + zeros},
  };
  for (const Case& c : cases) {
    Export e = Run(exporter, _variant_t(), c.mime, c.profile, c.converted);
    ASSERT_EQ(e.hr, S_OK);
    EXPECT_EQ(e.urls, std::vector<std::u16string>{c.url});
    EXPECT_EQ(e.protocolInfos, std::vector<std::u16string>{c.protocolInfo});
    // No protection attributes on a direct export, whatever the MIME type.
    EXPECT_EQ(e.attributeNames, std::vector<std::vector<std::u16string>>{{u"protocolInfo"}});
  }
}

TEST_F(ExporterTest, ArgumentsThatCouldNotMakeAServableUrlAreRefused) {
  CComPtr<CZrvResExporter> exporter = Make({u"http://10.0.0.1/"});
  // Each row spoils one argument and keeps the other two acceptable: a null or empty id, a MIME
  // type that is null, empty, without a slash, with a line break or beyond ASCII, and a profile
  // with a space or a line break.
  struct Case {
    const char16_t* id;
    const char16_t* mime;
    const char16_t* profile;
  } refused[] = {
      {nullptr, u"image/jpeg", u""},          {u"", u"image/jpeg", u""},
      {u"a", nullptr, u""},                   {u"a", u"", u""},
      {u"a", u"image", u""},                  {u"a", u"image/jpeg\r\nX: y", u""},
      {u"a", u"image/jpeg", u"JPEG SM"},      {u"a", u"image/jpeg", u"JPEG_SM\r\n"},
      {u"a", u"image/jp\u00e9g", u""},
  };
  for (const Case& c : refused) EXPECT_EQ(Run(exporter, _variant_t(), c.mime, c.profile, 0, c.id).hr, E_INVALIDARG);

  // These calls bypass Run, which cannot pass a null reserved argument or a null out pointer. The
  // null profile is not the cause of the refusal, as a null profile is accepted elsewhere.
  CComPtr<IZrvExportedResInfos> infos;
  EXPECT_EQ(exporter->ExportDirect(_bstr_t(u"a"), nullptr, _bstr_t(u"image/png"), nullptr, 0, _variant_t(), &infos),
            E_INVALIDARG);
  EXPECT_EQ(exporter->ExportDirect(_bstr_t(u"a"), _bstr_t(u""), _bstr_t(u"image/png"), nullptr, 0, _variant_t(),
                                   nullptr),
            E_POINTER);
  // An id that is not text (a lone surrogate) cannot be escaped.
  EXPECT_EQ(Run(exporter, _variant_t(), u"image/png", u"", 0, u"a\xD800").hr, E_INVALIDARG);
}

// Two base URLs call for two descriptions. Run's check that the out pointer stays null also shows
// that no partial collection comes back.
TEST_F(ExporterTest, AFailingDescriptorFailsTheWholeExport) {
  CComPtr<CZrvResExporter> exporter = Make({u"http://10.0.0.1/", u"http://10.0.0.2/"});
  components.descriptors->failAfter = 1;
  components.descriptors->failWith = E_OUTOFMEMORY;
  EXPECT_EQ(Run(exporter, _variant_t()).hr, E_OUTOFMEMORY);
}

// Without Initialize the exporter is usable but empty. No selector gives S_OK and no URLs, while
// an empty address, which would match any base URL, gives E_FAIL because there is none to match.
TEST_F(ExporterTest, AnExporterTheHostMadeHasNoBaseUrls) {
  CComObject<CZrvResExporter>* object = nullptr;
  ASSERT_EQ(CComObject<CZrvResExporter>::CreateInstance(&object), S_OK);
  CComPtr<IZrvResExporter> exporter(object);
  Export e = Run(exporter, _variant_t());
  EXPECT_EQ(e.hr, S_OK);
  EXPECT_TRUE(e.urls.empty());
  auto selector = doubles::New<doubles::Selector>();
  selector->address = u"";
  EXPECT_EQ(Run(exporter, Object(static_cast<IExportTarget*>(selector.p))).hr, E_FAIL);
  // The URLs and the path are acceptable here, so the refusal comes from the null host.
  EXPECT_EQ(object->Initialize({u"http://a/"}, u"/XLTP.cgi", 0, nullptr, {}), E_INVALIDARG);
}

// BuildAuthUri works on its argument and the path given to Initialize, so the exporter needs no
// base URLs. Slashes go from the end alone: the two after "http:" stay, while "///" shrinks to
// nothing and leaves the bare path.
TEST_F(ExporterTest, TheAuthenticationUriDropsEveryTrailingSlash) {
  CComPtr<CZrvResExporter> exporter = Make({});
  EXPECT_EQ(exporter->BuildAuthUri(u"http://10.0.0.1:80/"), u"http://10.0.0.1:80/XLTP.cgi");
  EXPECT_EQ(exporter->BuildAuthUri(u"http://10.0.0.1:80///"), u"http://10.0.0.1:80/XLTP.cgi");
  EXPECT_EQ(exporter->BuildAuthUri(u"///"), u"/XLTP.cgi");
}

}  // namespace
