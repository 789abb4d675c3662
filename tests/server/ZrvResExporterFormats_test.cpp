// The format export: which item classes take which path, which listed forms an offer matches,
// which base URLs each form gets and which attributes each description carries.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "logging/Logger.h"
#include "server/ZrvResExporter.h"
#include "tests/support/LogTestSupport.h"
#include "tests/server/conversion/ConverterFixture.h"
#include "tests/server/ServerFixture.h"

namespace {

using servertest::Format;
using servertest::ServerTest;
using servertest::Text;
using Pairs = std::vector<std::pair<std::u16string, std::u16string>>;

// The two vectors run in parallel: urls[i] and attributes[i] belong to the same description. On a
// failed call both stay empty and only hr has meaning.
struct Export {
  HRESULT hr = E_UNEXPECTED;
  std::vector<std::u16string> urls;
  std::vector<Pairs> attributes;  // per description, in order
};

// The module logger for one test, as the module's start-up and unload make it.
struct ModuleLogger {
  // Tied to a scope, so a test that stops early at a failed assertion still takes the logger down
  // again.
  ModuleLogger() { InitModuleLogger(); }
  ~ModuleLogger() { DestroyModuleLogger(); }
};

// What a call raised, as the HRESULT the catch chain would give; S_OK when nothing.
HRESULT Raised(const std::function<void()>& call) {
  // Both kinds of exception are mapped to their HRESULT, so a case table can hold one expected
  // code. Any other exception type passes through and fails the test.
  try {
    call();
    return S_OK;
  } catch (HRESULT hr) {
    return hr;
  } catch (const _com_error& e) {
    return e.Error();
  }
}

// The second argument makes the variant add its own reference, so the caller's pointer stays valid
// after the variant is cleared.
_variant_t Object(IUnknown* object) { return _variant_t(object, true); }
_variant_t Target(const CComPtr<doubles::Selector>& s) { return Object(static_cast<IExportTarget*>(s.p)); }

class FormatExportTest : public ServerTest {
 protected:
  static constexpr const char16_t* kHttp = u"http://10.0.0.1:80/";
  static constexpr const char16_t* kHttps = u"https://10.0.0.1:443/";

  // A list entry: the form and a descriptor announcing its MIME type.
  static FormatEntry Entry(IMediaFormat* format) {
    // Only the first three parts are filled in, which is why the descriptors read like
    // "http-get:*:audio/L16:" with an empty last part.
    auto descriptor = doubles::New<doubles::ProtocolInfo>();
    descriptor->protocol = u"http-get";
    descriptor->network = u"*";
    BSTR mime = nullptr;
    format->get_MimeType(&mime);
    // The text is copied before the BSTR is freed on the next line; the getter leaves its string
    // to the caller.
    descriptor->contentFormat = Text(mime);
    SysFreeString(mime);
    return FormatEntry{format, CComPtr<IProtocolInfo>(descriptor.p)};
  }

  // Returns an exporter whose base URLs and list are fixed by Initialize. A position in the list
  // given here is the number that ends the exported URLs.
  CComPtr<CZrvResExporter> Make(std::vector<std::u16string> baseUrls, const FormatList& list) {
    CComObject<CZrvResExporter>* object = nullptr;
    EXPECT_EQ(CComObject<CZrvResExporter>::CreateInstance(&object), S_OK);
    CComPtr<CZrvResExporter> exporter(object);
    EXPECT_EQ(exporter->Initialize(baseUrls, u"/XLTP.cgi", 0, components.host, list), S_OK);
    return exporter;
  }

  // The forms the transcode host offers for every source.
  void Offer(const std::vector<IUnknown*>& forms) {
    // Replaces the earlier offer instead of adding to it, so a test can call Offer again for its
    // next step.
    components.host->sourceFormats.clear();
    for (IUnknown* f : forms) components.host->sourceFormats.push_back(Object(f));
  }

  // Calls ExportFormats and reads the whole collection into plain values. The defaults form a call
  // that succeeds, so a test passes only the arguments it is about.
  static Export Run(IZrvResExporter* exporter, const VARIANT& selector = _variant_t(),
                    const char16_t* upnpClass = u"object.item.audioItem.musicTrack",
                    VARIANT_BOOL protectedOnly = VARIANT_FALSE, const VARIANT& source = _variant_t(u"/m/a.wav"),
                    const char16_t* id = u"a") {
    Export out;
    CComPtr<IZrvExportedResInfos> infos;
    _bstr_t idText(id), classText(upnpClass);
    // A null id or class goes through as a null BSTR and u"" as an empty one, so that the two can
    // be tested apart.
    out.hr = exporter->ExportFormats(id ? static_cast<BSTR>(idText) : nullptr, source,
                                     upnpClass ? static_cast<BSTR>(classText) : nullptr, protectedOnly, selector,
                                     &infos);
    if (FAILED(out.hr)) {
      // A failed export must leave the output pointer null. Because this stands in the helper,
      // each failing call made through Run is checked for it.
      EXPECT_EQ(infos, nullptr);
      return out;
    }
    LONG count = 0;
    EXPECT_EQ(infos->get_Count(&count), S_OK);
    for (LONG i = 0; i < count; ++i) {
      CComPtr<IZrvExportedResInfo> info;
      // Items are addressed from zero by a LONG in a variant, for the descriptions as well as for
      // the attributes inside them.
      EXPECT_EQ(infos->get_Item(_variant_t(i), &info), S_OK);
      BSTR url = nullptr;
      EXPECT_EQ(info->get_Url(&url), S_OK);
      out.urls.push_back(Text(url));
      SysFreeString(url);
      CComPtr<IZrvResAttributes> attributes;
      EXPECT_EQ(info->get_Attributes(&attributes), S_OK);
      LONG n = 0;
      attributes->get_Count(&n);
      Pairs pairs;
      for (LONG j = 0; j < n; ++j) {
        CComPtr<IZrvResAttribute> a;
        EXPECT_EQ(attributes->get_Item(_variant_t(j), &a), S_OK);
        BSTR name = nullptr, value = nullptr;
        a->get_Name(&name);
        a->get_Value(&value);
        // The texts are copied into the pair first; the two strings are released right after.
        pairs.emplace_back(Text(name), Text(value));
        SysFreeString(name);
        SysFreeString(value);
      }
      out.attributes.push_back(std::move(pairs));
    }
    return out;
  }

  static std::vector<std::u16string> Names(const Pairs& pairs) {
    std::vector<std::u16string> names;
    for (const auto& p : pairs) names.push_back(p.first);
    return names;
  }

  static std::u16string Url(const char16_t* base, int position) {
    return std::u16string(base) + u"0/a/t/" + compat::ToWide(position);
  }

  // std::nullopt makes the selector answer with a NULL text, u"" with an empty one.
  CComPtr<doubles::Selector> NewSelector(std::optional<std::u16string> address) {
    auto s = doubles::New<doubles::Selector>();
    s->address = std::move(address);
    return s;
  }
};

// The class is split at the dots and empty parts are dropped, so "object..item...videoItem.movie"
// reads as object, item, videoItem, movie. The parts are compared whole and without regard to
// case: "audioItems" is not an audio item. Missing a third part is no error, but a wrong or
// missing first or second part is.
TEST(ItemClasses, TheThirdPartDecidesAndTheFirstTwoMustBeObjectItem) {
  enum Kind { kNone, kAudio, kVideo, kImage, kRefused };
  struct Case {
    const char16_t* upnpClass;
    Kind kind;
  } cases[] = {
      {u"object.item.audioItem", kAudio},
      {u"object.item.audioItem.musicTrack", kAudio},
      {u"OBJECT.ITEM.AUDIOITEM", kAudio},
      {u"object..item...videoItem.movie", kVideo},
      {u".object.item.imageItem.photo.", kImage},
      {u"object.item", kNone},
      {u"object.item.", kNone},
      {u"object.item.textItem", kNone},
      {u"object.item.audioItems", kNone},
      {u"object.item.audio", kNone},
      {u"object.container.album.musicAlbum", kRefused},
      {u"object.container", kRefused},
      {u"object", kRefused},
      {u"", kRefused},
      {u"...", kRefused},
      {u"item.object.audioItem", kRefused},
      {u"objects.item.audioItem", kRefused},
      {u"object item audioItem", kRefused},
  };
  for (const Case& c : cases) {
    std::u16string_view cls = c.upnpClass;
    bool audio = false, video = false, image = false;
    // The three questions share one call, so hr holds the code of the first that throws and S_OK
    // only when none of them does.
    HRESULT hr = Raised([&] {
      audio = IsAudioItemClass(cls);
      video = IsVideoItemClass(cls);
      image = IsImageItemClass(cls);
    });
    std::string what(cls.begin(), cls.end());
    if (c.kind == kRefused) {
      EXPECT_EQ(hr, E_INVALIDARG) << what;
      // The three flags say nothing once a call has thrown, so they are not compared for a refused
      // class.
      continue;
    }
    ASSERT_EQ(hr, S_OK) << what;
    EXPECT_EQ(audio, c.kind == kAudio) << what;
    EXPECT_EQ(video, c.kind == kVideo) << what;
    EXPECT_EQ(image, c.kind == kImage) << what;
  }
}

// Each case starts from a form equal to the entries at positions 1 and 2 and changes one thing.
// MIME type, vendor profile and transport tag ignore case; the profile does not. Booleans are
// compared by value, so 1 differs from VARIANT_TRUE, which is -1.
TEST_F(FormatExportTest, FindFormatComparesEveryValueOfTheForm) {
  // Makes a new object on each call, so a change in one case cannot reach the list or the next
  // case.
  auto base = [] {
    auto f = Format(u"audio/mpeg", u"MP3");
    f->timeSeek = VARIANT_TRUE;
    // Speeds match when the counts are equal and each offered speed occurs in the entry. Against
    // 2, 0.5, -1 the order is free and 2, 2, -1 still matches; 2, 0.5 fails by count and 2, 0.25,
    // -1 by its middle value.
    f->speeds = doubles::Speeds({2.0, 0.5, -1.0});
    f->vendorProfile = u"Vendor_A";
    f->transportTag = u"qvw.plain";
    return f;
  };
  auto other = Format(u"audio/L16", u"LPCM");
  auto entry = base();
  auto twin = base();
  // Positions count from zero: the L16 form is 0 and the two equal entries are 1 and 2, so a match
  // must give 1.
  FormatList list{Entry(other), Entry(entry), Entry(twin)};
  CComPtr<CZrvResExporter> exporter = Make({kHttp}, list);

  using Change = std::function<void(doubles::MediaFormat&)>;
  struct Case {
    const char* what;
    Change change;
    // -1 means not listed, which is a normal answer with S_OK. Where hr is a failure the position
    // is not compared.
    int32_t position;
    HRESULT hr;
  } cases[] = {
      {"the same values: the first equal entry", [](doubles::MediaFormat&) {}, 1, S_OK},
      {"the MIME type in capitals", [](doubles::MediaFormat& f) { f.mimeType = u"AUDIO/MPEG"; }, 1, S_OK},
      {"the profile in lower case", [](doubles::MediaFormat& f) { f.profile = u"mp3"; }, -1, S_OK},
      {"no profile", [](doubles::MediaFormat& f) { f.profile.reset(); }, -1, S_OK},
      {"no time seek", [](doubles::MediaFormat& f) { f.timeSeek = VARIANT_FALSE; }, -1, S_OK},
      {"no byte ranges", [](doubles::MediaFormat& f) { f.byteRanges = VARIANT_FALSE; }, -1, S_OK},
      {"not converted", [](doubles::MediaFormat& f) { f.converted = VARIANT_FALSE; }, -1, S_OK},
      {"converted as 1, not VARIANT_TRUE", [](doubles::MediaFormat& f) { f.converted = 1; }, -1, S_OK},
      {"the speeds in another order",
       [](doubles::MediaFormat& f) { f.speeds = doubles::Speeds({-1.0, 2.0, 0.5}); }, 1, S_OK},
      {"one speed more",
       [](doubles::MediaFormat& f) { f.speeds = doubles::Speeds({2.0, 0.5, -1.0, 4.0}); }, -1, S_OK},
      {"one speed fewer", [](doubles::MediaFormat& f) { f.speeds = doubles::Speeds({2.0, 0.5}); }, -1, S_OK},
      {"one speed changed",
       [](doubles::MediaFormat& f) { f.speeds = doubles::Speeds({2.0, 0.25, -1.0}); }, -1, S_OK},
      {"a speed twice instead of another",
       [](doubles::MediaFormat& f) { f.speeds = doubles::Speeds({2.0, 2.0, -1.0}); }, 1, S_OK},
      {"the vendor profile in lower case", [](doubles::MediaFormat& f) { f.vendorProfile = u"vendor_a"; }, 1, S_OK},
      {"no vendor profile", [](doubles::MediaFormat& f) { f.vendorProfile.reset(); }, -1, S_OK},
      {"another vendor profile", [](doubles::MediaFormat& f) { f.vendorProfile = u"Vendor_B"; }, -1, S_OK},
      {"the transport tag in capitals", [](doubles::MediaFormat& f) { f.transportTag = u"QVW.PLAIN"; }, 1, S_OK},
      {"no transport tag", [](doubles::MediaFormat& f) { f.transportTag.reset(); }, -1, S_OK},
      {"a failing transport tag", [](doubles::MediaFormat& f) { f.failTransportTag = E_ACCESSDENIED; }, -1,
       E_ACCESSDENIED},
      {"speeds that are no array", [](doubles::MediaFormat& f) { f.speeds = _variant_t(); }, -1, E_INVALIDARG},
      {"speeds of integers",
       [](doubles::MediaFormat& f) {
         _variant_t v;
         // The array has no elements, so it is the element type alone that gets it refused.
         v.vt = VT_ARRAY | VT_I4;
         v.parray = SafeArrayCreateVector(VT_I4, 0, 0);
         f.speeds = v;
       },
       -1, E_INVALIDARG},
      // The values are compared in order, so a form that differs early never reads the rest.
      {"another MIME type and speeds that are no array",
       [](doubles::MediaFormat& f) {
         f.mimeType = u"audio/mp4";
         f.speeds = _variant_t();
       },
       -1, S_OK},
  };
  for (const Case& c : cases) {
    auto offered = base();
    c.change(*offered);
    // -2 is neither a position nor the answer for an unlisted form, so a value that was never
    // assigned cannot pass for a result.
    int32_t position = -2;
    EXPECT_EQ(Raised([&] { position = exporter->FindFormat(offered); }), c.hr) << c.what;
    if (c.hr == S_OK) {
      EXPECT_EQ(position, c.position) << c.what;
    }
  }

  // A failing vendor profile getter reads as no vendor profile.
  auto unnamed = base();
  unnamed->vendorProfile.reset();
  auto failing = base();
  failing->failVendorProfile = E_FAIL;
  // The offered form's getter fails while the entry has no vendor profile at all, and still the
  // two are equal, at position 0 of this one-entry list.
  EXPECT_EQ(Make({kHttp}, {Entry(unnamed)})->FindFormat(failing), 0);
  // A failing getter of the entry fails as one of the form does.
  entry->failTransportTag = E_OUTOFMEMORY;
  // The exporter's list holds this same entry object, so the switch set after Make takes effect.
  // The L16 entry before it is passed over by its MIME type, and the search then stops with the
  // error of the entry at position 1.
  EXPECT_EQ(Raised([&] { exporter->FindFormat(base()); }), E_OUTOFMEMORY);
}

TEST_F(FormatExportTest, EachFormGetsTheBaseUrlsOfItsScheme) {
  auto mp3 = Format(u"audio/mpeg", u"MP3");
  // The transport tag sends a form to the https base URLs, here written in capitals to show that
  // case does not matter.
  auto secure = Format(u"audio/mp4", u"AAC_ISO", u"QVW.HTTPS");
  auto unlisted = Format(u"audio/ogg", std::nullopt);
  FormatList list{Entry(mp3), Entry(secure)};
  CComPtr<CZrvResExporter> exporter = Make({kHttp, kHttps, u"HTTP://10.0.0.2/", u"http://10.0.0.3/"}, list);
  // The unlisted form stands between the listed ones on purpose. The secure form must still get
  // number 1, its place in the exporter's list, and not 2, its place in the offer.
  Offer({mp3->Unknown(), unlisted->Unknown(), secure->Unknown()});

  // A selector's text is looked for anywhere inside the base URLs, so a host, part of one or a
  // port such as ":443" will do.
  auto inHttp = NewSelector(u"10.0.0.3");
  auto inAll = NewSelector(u"10.0.0.");
  auto inHttps = NewSelector(u":443");
  auto empty = NewSelector(u"");
  auto missing = NewSelector(std::nullopt);
  auto nowhere = NewSelector(u"10.9.9.9");
  auto failing = NewSelector(u"x");
  failing->failGetAddress = E_ACCESSDENIED;
  _variant_t null;
  null.vt = VT_NULL;
  _variant_t absent;
  // This pair is how COM callers mark an optional argument they left out.
  absent.vt = VT_ERROR;
  absent.scode = DISP_E_PARAMNOTFOUND;
  // The variant says it holds an object but the pointer is null, which is a different case from an
  // empty variant and gives E_INVALIDARG.
  _variant_t nullObject(static_cast<IUnknown*>(nullptr), true);
  auto notATarget = doubles::New<doubles::Hook>();

  const std::u16string http0 = Url(kHttp, 0), http3 = Url(u"http://10.0.0.3/", 0), https1 = Url(kHttps, 1);
  // Without a selector a form gets all base URLs of its scheme. With an object it gets at most
  // one, the first of its scheme that contains the text. An empty or NULL text is contained in any
  // URL, so it picks the first as well.
  struct Case {
    const char* what;
    _variant_t selector;
    HRESULT hr;
    std::vector<std::u16string> urls;
  } cases[] = {
      {"empty: every base URL of the form's scheme", _variant_t(), S_OK, {http0, http3, https1}},
      {"null", null, S_OK, {http0, http3, https1}},
      {"a missing argument", absent, S_OK, {http0, http3, https1}},
      {"text only in an http one: the https form gets none", Target(inHttp), S_OK, {http3}},
      {"text in all: the first of each scheme", Target(inAll), S_OK, {http0, https1}},
      {"text only in the https one", Target(inHttps), S_OK, {https1}},
      {"an empty text", Target(empty), S_OK, {http0, https1}},
      {"a NULL text", Target(missing), S_OK, {http0, https1}},
      {"text in none: no description, no error", Target(nowhere), S_OK, {}},
      {"a string", _variant_t(u"10.0.0.1"), E_FAIL, {}},
      {"a boolean", _variant_t(true), E_FAIL, {}},
      {"a null object", nullObject, E_INVALIDARG, {}},
      {"an object that is no target", Object(notATarget), E_NOINTERFACE, {}},
      {"a target whose address fails", Target(failing), E_ACCESSDENIED, {}},
  };
  for (const Case& c : cases) {
    Export e = Run(exporter, c.selector);
    EXPECT_EQ(e.hr, c.hr) << c.what;
    EXPECT_EQ(e.urls, c.urls) << c.what;
  }
  // The selector is asked anew for every listed form, never for an unlisted one.
  EXPECT_EQ(inAll->addressReads, 2);
  // The source reaches the transcode host unchanged.
  EXPECT_EQ(components.host->sourceFormatsAskedFor.back(), u"/m/a.wav");

  // An unsupported selector fails only once a listed form reaches it.
  Offer({unlisted->Unknown()});
  // The same string gave E_FAIL above, when listed forms were on offer.
  Export e = Run(exporter, _variant_t(u"10.0.0.1"));
  EXPECT_EQ(e.hr, S_OK);
  EXPECT_TRUE(e.urls.empty());
}

TEST_F(FormatExportTest, FormsAreNeitherMergedNorReordered) {
  auto mp3 = Format(u"audio/mpeg", u"MP3");
  auto lpcm = Format(u"audio/L16", u"LPCM");
  // Spelled with other capitals than the entry, yet it matches position 0, so the mp3 form turns
  // up twice in the result.
  auto mp3Again = Format(u"Audio/MPEG", u"MP3");
  auto plain = doubles::New<doubles::Hook>();
  FormatList list{Entry(mp3), Entry(lpcm)};
  CComPtr<CZrvResExporter> exporter = Make({kHttp, u"http://10.0.0.2/"}, list);
  // The number, the null object and the object that is no format are passed over without an error
  // and without taking a place in the result.
  components.host->sourceFormats = {Object(lpcm->Unknown()), _variant_t(7L), Object(mp3->Unknown()),
                                    _variant_t(static_cast<IUnknown*>(nullptr), true), Object(plain),
                                    Object(mp3Again->Unknown())};
  // A video class with audio forms still exports them: the item class does not filter the forms by
  // their MIME type.
  Export e = Run(exporter, _variant_t(), u"object.item.videoItem");
  ASSERT_EQ(e.hr, S_OK);
  const char16_t* second = u"http://10.0.0.2/";
  // The forms follow the order of the offer, and within each form the base URLs follow their own
  // order: three usable forms times two URLs make six.
  EXPECT_EQ(e.urls, (std::vector<std::u16string>{Url(kHttp, 1), Url(second, 1), Url(kHttp, 0), Url(second, 0),
                                                  Url(kHttp, 0), Url(second, 0)}));
  // Each description names its form by the protocolInfo of the list entry.
  ASSERT_EQ(e.attributes.size(), 6u);
  EXPECT_EQ(e.attributes[0].front(), (std::pair<std::u16string, std::u16string>{u"protocolInfo", u"http-get:*:audio/L16:"}));
  // This description comes from the form offered as "Audio/MPEG"; the lower-case text shows that
  // the list entry supplied it.
  EXPECT_EQ(e.attributes[5].front(), (std::pair<std::u16string, std::u16string>{u"protocolInfo", u"http-get:*:audio/mpeg:"}));
}

TEST_F(FormatExportTest, ProtectedAudioCarriesTheProtectionAttributes) {
  auto mp3 = Format(u"audio/mpeg", u"MP3");
  auto locked = Format(u"audio/x-lockmere", u"WMABASE");
  // The MIME type in capitals still counts as protected, and the tag puts this form under the
  // https base URL.
  auto lockedSecure = Format(u"AUDIO/X-LOCKMERE", u"WMAFULL", u"qvw.https");
  FormatList list{Entry(mp3), Entry(locked), Entry(lockedSecure)};
  CComPtr<CZrvResExporter> exporter = Make({u"http://10.0.0.1:80///", kHttps}, list);
  Offer({mp3->Unknown(), locked->Unknown(), lockedSecure->Unknown()});
  components.host->sourceAttributes = {{u"duration", u"0:03:00.000"}, {u"bitrate", u"16000"}};

  const Pairs host = components.host->sourceAttributes;
  // The protection attributes come after the host's own and in this order; the pairs are compared
  // as sequences, so the order counts.
  auto with = [](Pairs pairs, std::u16string uri) {
    pairs.emplace_back(u"protection", u"Lockmere");
    pairs.emplace_back(u"av:authenticationUri", std::move(uri));
    return pairs;
  };
  const std::u16string httpAuth = u"http://10.0.0.1:80/XLTP.cgi", httpsAuth = u"https://10.0.0.1:443/XLTP.cgi";
  struct Case {
    const char* what;
    // When set, forms that are not protected keep only their protocolInfo, while protected ones
    // keep the host's attributes too. Anything other than VARIANT_FALSE counts as set.
    VARIANT_BOOL protectedOnly;
    std::vector<Pairs> attributes;  // after protocolInfo
  } cases[] = {
      {"every form's attributes", VARIANT_FALSE, {host, with(host, httpAuth), with(host, httpsAuth)}},
      {"protected forms' attributes only", VARIANT_TRUE, {{}, with(host, httpAuth), with(host, httpsAuth)}},
      {"any value but VARIANT_FALSE means only", 1, {{}, with(host, httpAuth), with(host, httpsAuth)}},
  };
  for (const Case& c : cases) {
    // The host double gathers requests across calls, so the list is emptied to count those of this
    // case alone.
    components.host->attributesAskedFor.clear();
    Export e = Run(exporter, _variant_t(), u"object.item.audioItem", c.protectedOnly);
    ASSERT_EQ(e.hr, S_OK) << c.what;
    ASSERT_EQ(e.attributes.size(), c.attributes.size()) << c.what;
    for (size_t i = 0; i < e.attributes.size(); ++i) {
      ASSERT_FALSE(e.attributes[i].empty());
      EXPECT_EQ(e.attributes[i].front().first, u"protocolInfo");
      EXPECT_EQ(Pairs(e.attributes[i].begin() + 1, e.attributes[i].end()), c.attributes[i]) << c.what << " " << i;
    }
    // The host is asked once per form that wants attributes.
    EXPECT_EQ(components.host->attributesAskedFor.size(), c.protectedOnly == VARIANT_FALSE ? 3u : 2u) << c.what;
  }
}

// A host that fails or returns no array costs only the attributes; the descriptions are still
// made. An array with the wrong element type is an error and fails the whole export.
TEST_F(FormatExportTest, AttributesTheHostCannotGiveLeaveOnlyTheProtocolInfo) {
  auto mp3 = Format(u"audio/mpeg", u"MP3");
  auto locked = Format(u"audio/x-lockmere", u"WMABASE");
  CComPtr<CZrvResExporter> exporter = Make({kHttp}, {Entry(mp3), Entry(locked)});
  Offer({mp3->Unknown(), locked->Unknown()});
  components.host->sourceAttributes = {{u"duration", u"0:00:01.000"}};
  const std::vector<std::u16string> protocolInfoOnly{u"protocolInfo"};
  // The protection attributes are added by the exporter itself, so they remain when the host gives
  // nothing.
  const std::vector<std::u16string> protectedOnly{u"protocolInfo", u"protection", u"av:authenticationUri"};

  struct Case {
    const char* what;
    std::function<void(doubles::TranscodeHost&)> set;
    HRESULT hr;
  } cases[] = {
      {"a failing call", [](doubles::TranscodeHost& h) { h.failSourceAttributes = E_NOTIMPL; }, S_OK},
      {"no array", [](doubles::TranscodeHost& h) { h.nullSourceAttributes = true; }, S_OK},
      {"an array of another kind", [](doubles::TranscodeHost& h) { h.sourceAttributeType = VT_BSTR; }, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    doubles::TranscodeHost& h = *components.host;
    // The cases share one host double, so the switches of the case before are set back first.
    h.failSourceAttributes = S_OK, h.nullSourceAttributes = false, h.sourceAttributeType = VT_VARIANT;
    c.set(h);
    Export e = Run(exporter);
    EXPECT_EQ(e.hr, c.hr) << c.what;
    if (c.hr != S_OK) continue;
    ASSERT_EQ(e.attributes.size(), 2u) << c.what;
    EXPECT_EQ(Names(e.attributes[0]), protocolInfoOnly) << c.what;
    EXPECT_EQ(Names(e.attributes[1]), protectedOnly) << c.what;
  }
}

TEST_F(FormatExportTest, ArgumentsAndFailuresOfTheWholeCall) {
  logtest::HostFolder folder;
  folder.WriteFile("zorv.middle.Haulserv.applog.xml", logtest::kAdmitAll);
  // Declared after the folder and therefore destroyed before it, so the logger is shut down while
  // the folder object still exists. The configuration is also written before the logger is made.
  ModuleLogger logger;
  auto mp3 = Format(u"audio/mpeg", u"MP3");
  CComPtr<CZrvResExporter> exporter = Make({kHttp}, {Entry(mp3)});
  Offer({mp3->Unknown()});

  // Refused arguments are not logged.
  EXPECT_EQ(Run(exporter, _variant_t(), u"object.item.audioItem", 0, _variant_t(u"s"), nullptr).hr, E_INVALIDARG);
  EXPECT_EQ(Run(exporter, _variant_t(), u"object.item.audioItem", 0, _variant_t(u"s"), u"").hr, E_INVALIDARG);
  // A null class is refused without a log line. A container class gives the same code further
  // down, but that failure is logged.
  EXPECT_EQ(Run(exporter, _variant_t(), nullptr).hr, E_INVALIDARG);
  EXPECT_EQ(exporter->ExportFormats(_bstr_t(u"a"), _variant_t(), _bstr_t(u"object.item.audioItem"), 0, _variant_t(),
                                    nullptr),
            E_POINTER);
  // An exporter that was created but never initialized refuses the call with E_INVALIDARG.
  CComObject<CZrvResExporter>* bare = nullptr;
  ASSERT_EQ(CComObject<CZrvResExporter>::CreateInstance(&bare), S_OK);
  CComPtr<IZrvResExporter> hostMade(bare);
  EXPECT_EQ(Run(hostMade).hr, E_INVALIDARG);
  EXPECT_FALSE(std::filesystem::exists(folder.Log()));

  // Classes that are items of no exported kind give an empty collection.
  for (const char16_t* cls : {u"object.item.textItem", u"object.item"}) {
    Export e = Run(exporter, _variant_t(), cls);
    EXPECT_EQ(e.hr, S_OK);
    EXPECT_TRUE(e.urls.empty());
  }
  // These two calls succeed with nothing to export and are as quiet as the refused arguments.
  EXPECT_FALSE(std::filesystem::exists(folder.Log()));

  struct Case {
    const char* what;
    std::function<void(doubles::TranscodeHost&)> set;
    const char16_t* upnpClass;
    HRESULT hr;
  } cases[] = {
      {"a container", [](doubles::TranscodeHost&) {}, u"object.container.storageFolder", E_INVALIDARG},
      {"a failing offer", [](doubles::TranscodeHost& h) { h.failSourceFormats = E_ACCESSDENIED; },
       u"object.item.audioItem", E_ACCESSDENIED},
      {"no offer array", [](doubles::TranscodeHost& h) { h.nullSourceFormatArray = true; }, u"object.item.audioItem",
       E_INVALIDARG},
      {"an offer array of another kind", [](doubles::TranscodeHost& h) { h.sourceFormatType = VT_I4; },
       u"object.item.videoItem", E_INVALIDARG},
  };
  for (const Case& c : cases) {
    // The log is removed before each case, so the single line counted below can only come from
    // this one.
    std::filesystem::remove(folder.Log());
    doubles::TranscodeHost& h = *components.host;
    // Puts the offer back to a working one, because the host double keeps the switches of the case
    // before.
    h.failSourceFormats = S_OK, h.nullSourceFormatArray = false, h.sourceFormatType = VT_VARIANT;
    c.set(h);
    EXPECT_EQ(Run(exporter, _variant_t(), c.upnpClass).hr, c.hr) << c.what;
    auto lines = logtest::WithoutHeaders(logtest::ReadLog(folder.Log()));
    ASSERT_EQ(lines.size(), 1u) << c.what;
    // Searching backwards from index 0 can only match at the very start, so this is a test for the
    // prefix.
    EXPECT_EQ(lines[0].text.rfind("[ERR] ", 0), 0u) << lines[0].text;
    // The failures arise at different points but end with the same position text, since one common
    // place logs them.
    EXPECT_TRUE(lines[0].text.ends_with("{ZrvResExporter.cpp,931}")) << lines[0].text;
  }
}

TEST_F(FormatExportTest, ALateFailureHandsOutNothing) {
  auto mp3 = Format(u"audio/mpeg", u"MP3");
  CComPtr<CZrvResExporter> exporter = Make({kHttp, u"http://10.0.0.2/"}, {Entry(mp3)});
  // The second form's tag cannot be read: the two descriptions made for the first are dropped.
  auto unreadable = Format(u"audio/mpeg", u"MP3", u"");
  // The form offers an mp3 like the listed one, so the comparison gets as far as the tag and fails
  // there.
  unreadable->failTransportTag = E_FAIL;
  Offer({mp3->Unknown(), unreadable->Unknown()});
  EXPECT_EQ(Run(exporter).hr, E_FAIL);
  Offer({mp3->Unknown(), mp3->Unknown()});
  // The exporter still works after the failure and keeps nothing from it: the same form offered
  // twice under two base URLs gives four URLs.
  EXPECT_EQ(Run(exporter).urls.size(), 4u);
}

}  // namespace

// Pictures: the converter's outputs that the server lists, under the http base URLs only.
class ImageExportTest : public FormatExportTest {
 protected:
  static constexpr const char16_t* kPhoto = u"object.item.imageItem.photo";

  // The order matters: the base URLs are set before the server starts, and the resolver is added
  // before Activate. The last check makes sure that it has been handed an exporter by then,
  // because the tests below call that one and not one of their own.
  void SetUp() override {
    FormatExportTest::SetUp();
    convtest::RegisterFormatsOnce();
    nameValues->Release();  // the CComPtr holds the one reference
    // The https URL stands between the two http ones, so a picture exported under it would show up
    // in the compared lists.
    http->baseUrls = {kHttp, kHttps, u"http://10.0.0.2:80/"};
    ASSERT_EQ(Start(), S_OK);
    resolver = doubles::New<doubles::Resolver>();
    ASSERT_EQ(server->AddResolver(resolver), S_OK);
    ASSERT_EQ(server->Activate(), S_OK);
    ASSERT_TRUE(resolver->exporter);
  }

  // Writes the bytes to a file and exports its path, as the converter reads pictures from disk.
  Export RunImage(const gdiptest::Bytes& file, VARIANT_BOOL protectedOnly = VARIANT_FALSE,
                  const VARIANT& selector = _variant_t()) {
    const auto path = dir.Write("picture", file);
    return Run(resolver->exporter, selector, kPhoto, protectedOnly, convtest::PathVariant(path));
  }

  CComPtr<doubles::Factory<convtest::NameValue>> nameValues{new doubles::Factory<convtest::NameValue>};
  // Built from nameValues, so it has to be declared after it. Members are destroyed in reverse
  // order, which ends the registration before the factory pointer is released.
  doubles::ClassRegistration nameValueClass{CLSID_NameValue, nameValues};
  CComPtr<doubles::Resolver> resolver;
  gdiptest::TempDir dir;
};

TEST_F(ImageExportTest, EachListedOutputGetsItsFormatUrlAndTheConvertersAttributes) {
  using gdiptest::Jpeg;
  using gdiptest::Png;
  // The outputs by their place in the built-in list: 11 the PNG as it is, 2 the JPEG_SM file
  // as it is, 5 and 7 the converted JPEG_SM and JPEG_LRG. Their URLs name their place in the
  // server's own list.
  const gdiptest::Bytes png = Png(1000, 860, 8, 2), jpeg = Jpeg(600, 400, 3);
  const std::u16string pngSize = compat::ToWide(static_cast<int64_t>(png.size()));
  const std::u16string jpegSize = compat::ToWide(static_cast<int64_t>(jpeg.size()));
  struct Case {
    const char* what;
    gdiptest::Bytes file;
    // In the order they are exported: the file as it is, then JPEG_LRG, then JPEG_SM. The JPEG of
    // 600x400 yields itself alone, without a converted copy.
    std::vector<int> outputs;
    // Only a file handed out as it is has a size attribute. The large copy keeps 1000x860; for the
    // small one the height drops to 480 and the width follows, 1000 * 480 / 860 = 558.1, given as
    // 558.
    std::vector<Pairs> attributes;  // after protocolInfo
  } cases[] = {
      {"png 1000x860",
       png,
       {11, 7, 5},
       {{{u"size", pngSize}, {u"colorDepth", u"24"}, {u"resolution", u"1000x860"}},
        {{u"colorDepth", u"24"}, {u"resolution", u"1000x860"}},
        {{u"colorDepth", u"24"}, {u"resolution", u"558x480"}}}},
      {"jpeg 600x400", jpeg, {2}, {{{u"size", jpegSize}, {u"colorDepth", u"24"}, {u"resolution", u"600x400"}}}},
  };
  const std::vector<std::u16string> listed = FormatStrings();
  // Turns an output number into its index in the server's list, which is the number its URL ends
  // with. An output that is not listed is reported and gives the list's length.
  auto place = [&](int output) {
    auto it = std::find(listed.begin(), listed.end(), servertest::ImageString(output));
    EXPECT_NE(it, listed.end()) << output;
    return static_cast<int>(it - listed.begin());
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Export e = RunImage(c.file);
    ASSERT_EQ(e.hr, S_OK);
    std::vector<std::u16string> urls;
    std::vector<Pairs> attributes;
    // Each output is described once per http base URL before the next output follows, so the PNG
    // gives 3 * 2 = 6 descriptions.
    for (size_t i = 0; i < c.outputs.size(); ++i)
      for (const char16_t* base : {kHttp, u"http://10.0.0.2:80/"}) {
        urls.push_back(Url(base, place(c.outputs[i])));
        Pairs pairs{{u"protocolInfo", servertest::ImageString(c.outputs[i])}};
        pairs.insert(pairs.end(), c.attributes[i].begin(), c.attributes[i].end());
        attributes.push_back(std::move(pairs));
      }
    EXPECT_EQ(e.urls, urls);
    EXPECT_EQ(e.attributes, attributes);

    // Only protectedAttributesOnly: the protocolInfo alone, for every output.
    e = RunImage(c.file, VARIANT_TRUE);
    ASSERT_EQ(e.hr, S_OK);
    EXPECT_EQ(e.urls, urls);
    // Pictures have no protection attributes, so nothing is left beside the protocolInfo.
    for (const Pairs& pairs : e.attributes) EXPECT_EQ(Names(pairs), std::vector<std::u16string>{u"protocolInfo"});
  }

  // An object selector picks the first http base URL holding its text, never an https one.
  Export e = RunImage(png, VARIANT_FALSE, Target(NewSelector(u"10.0.0.")));
  ASSERT_EQ(e.hr, S_OK);
  // One URL per output instead of two. "10.0.0." is in the https URL and in the second http one as
  // well, but the first http URL wins each time.
  EXPECT_EQ(e.urls, (std::vector<std::u16string>{Url(kHttp, place(11)), Url(kHttp, place(7)), Url(kHttp, place(5))}));
  e = RunImage(png, VARIANT_FALSE, Target(NewSelector(u":443")));
  ASSERT_EQ(e.hr, S_OK);
  // The text is found only in the https URL, which is not considered for pictures. The result is
  // empty and not an error.
  EXPECT_TRUE(e.urls.empty());
  // A selector of an unsupported type is refused for pictures with the same code as for audio.
  EXPECT_EQ(RunImage(png, VARIANT_FALSE, _variant_t(u"text")).hr, E_FAIL);
}

TEST_F(ImageExportTest, PicturesWithoutOutputsGiveAnEmptyCollectionBetweenTheTraceLines) {
  logtest::HostFolder folder;
  folder.WriteFile("zorv.middle.Haulserv.applog.xml", logtest::kAdmitAll);
  ModuleLogger logger;
  gdiptest::Bytes truncated = gdiptest::Png(10, 10, 8, 2);
  // Twenty bytes hold the signature (8), the length and type of the header chunk (8) and the width
  // (4). The file starts like a PNG but ends before its height.
  truncated.resize(20);
  struct Case {
    const char* what;
    gdiptest::Bytes file;
    // Counts descriptions, not outputs: the huge JPEG has one output, listed under two base URLs.
    size_t descriptions;
  } cases[] = {
      {"not a picture", gdiptest::Bytes(64, 'x'), 0},
      {"a truncated PNG", truncated, 0},
      {"an icon: a picture of no offered type", gdiptest::Icon(16, 16), 0},
      // Too large to decode: only the file as it is, under both http base URLs.
      {"a 65535x65535 JPEG", gdiptest::Jpeg(65535, 65535, 3), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts without a log, so exactly its own two trace lines are counted.
    std::filesystem::remove(folder.Log());
    Export e = RunImage(c.file);
    ASSERT_EQ(e.hr, S_OK);
    EXPECT_EQ(e.urls.size(), c.descriptions);
    auto lines = logtest::WithoutHeaders(logtest::ReadLog(folder.Log()));
    // Stops the test here when a line is missing, because the next two checks index into the
    // vector.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "[DBG] [CImageConverter][SetImage]start {ZrvResExporter.cpp,817}");
    // The end line is expected even for a file that could not be read as a picture, so such a file
    // must not leave the step by an exception that skips it.
    EXPECT_EQ(lines[1].text, "[DBG] [CImageConverter][SetImage]end {ZrvResExporter.cpp,821}");
  }
  // A source that is no path at all is not loaded either.
  std::filesystem::remove(folder.Log());
  // A number in place of a path counts as a picture without outputs: success, an empty collection
  // and the same two trace lines.
  Export e = Run(resolver->exporter, _variant_t(), kPhoto, VARIANT_FALSE, _variant_t(7L));
  EXPECT_EQ(e.hr, S_OK);
  EXPECT_TRUE(e.urls.empty());
  EXPECT_EQ(logtest::WithoutHeaders(logtest::ReadLog(folder.Log())).size(), 2u);
}
