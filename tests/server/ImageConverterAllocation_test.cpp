// The image converter made while memory runs short: the shortage is one wherever it comes
// in the construction, so the request that met it is told to ask again (503), never that it
// was a bad request.
#include <new>
#include <string>
#include <vector>

#include "compat/base/utf.h"
#include "imagelib/core/TImage.h"
#include "server/base/OutsideObjects.h"
#include "server/conversion/ConversionCache.h"
#include "tests/server/ServerFixture.h"
#include "tests/server/conversion/ConverterFixture.h"
#include "tests/support/AllocationFailures.h"
#include "tests/support/TempFolder.h"

namespace {

using haulserv::test::TempFolder;

// What a call on the converter answers, the exceptions it raises included.
template <class Call>
HRESULT Outcome(Call call) {
  try {
    return call();
  } catch (HRESULT hr) {
    return hr;
  } catch (const CAtlException& e) {
    return e.m_hr;
  } catch (const _com_error& e) {
    return e.Error();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

class ConverterShortageTest : public servertest::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    convtest::RegisterFormatsOnce();
    ASSERT_EQ(Start(), S_OK);
    ASSERT_EQ(server->AddResolver(resolver), S_OK);
    conversion::ConversionCache::Process().Clear();
    TImage picture;
    convtest::PaintQuadrants(picture, 64, 48);
    ASSERT_EQ(picture.SaveAs(new TImageBMP, folder.Wide("picture.bmp").c_str(), true), S_OK);
    resolver->paths[u"picture.bmp"] = folder.Wide("picture.bmp");
  }
  void TearDown() override {
    haulserv::test::FailAllocationInTurnOnThisThread(0);
    components.formats->failWith = S_OK;
    components.formats->failAfter = -1;
    ServerTest::TearDown();
  }

  // The "/t/" target of the picture in the form of this MIME type and profile.
  std::string Target(const std::u16string& mime, const std::u16string& profile) {
    std::string target;
    std::vector<ResourceUrl> list = Formats();
    for (size_t i = 0; i < list.size() && target.empty(); ++i) {
      BSTR m = nullptr, p = nullptr;
      list[i].format->get_MimeType(&m);
      list[i].format->get_ProfileName(&p);
      if (servertest::Text(m) == mime && servertest::Text(p) == profile)
        target = "/0/picture.bmp/t/" + std::to_string(i);
      SysFreeString(m);
      SysFreeString(p);
    }
    EXPECT_FALSE(target.empty());
    return target;
  }

  std::string Status(const std::string& target) {
    fake::Request request;
    fake::Response response;
    request.method = "GET";
    request.target = target;
    request.version = "HTTP/1.1";
    EXPECT_EQ(server->Respond(&request, &response), S_OK);
    return response.status;
  }

  TempFolder folder;
  CComPtr<doubles::Resolver> resolver = doubles::New<doubles::Resolver>();
};

// Each allocation of the construction fails in turn; whatever the converter then does with its
// list answers the shortage, or succeeds.
TEST_F(ConverterShortageTest, EachAllocationOfTheConstructionFailingIsAShortage) {
  bool failed = true;
  for (unsigned n = 1; failed && n < 1000; ++n) {
    SCOPED_TRACE(n);
    CImageConverter* converter = nullptr;
    haulserv::test::FailAllocationInTurnOnThisThread(n);
    const HRESULT made = Outcome([&] {
      converter = new CImageConverter;
      return S_OK;
    });
    failed = !haulserv::test::AllocationFailurePendingOnThisThread();
    haulserv::test::FailAllocationInTurnOnThisThread(0);
    if (!converter) {
      EXPECT_EQ(made, E_OUTOFMEMORY);
      continue;
    }
    const HRESULT copied = Outcome([&] {
      OwnedSafeArray list;
      return converter->CopyCapabilities(&list.p);
    });
    EXPECT_TRUE(copied == S_OK || copied == E_OUTOFMEMORY) << std::hex << copied;
    ASSERT_EQ(converter->Load(convtest::PathVariant(folder.File("picture.bmp")),
                              CImageConverter::LoadModeInspected),
              S_OK);
    const HRESULT converted = Outcome([&] { return converter->Convert(u"image/bmp", u""); });
    EXPECT_EQ(converted, copied) << std::hex << converted;
    delete converter;
  }
  EXPECT_FALSE(failed) << "more allocations than the loop tries";
}

// The list could not be built: for lack of memory that stays a shortage; for any other
// failure the converter's list is missing.
TEST_F(ConverterShortageTest, AListThatCouldNotBeBuiltAnswersWhatStoppedIt) {
  const struct {
    HRESULT failure;
    HRESULT answer;
  } cases[] = {{E_OUTOFMEMORY, E_OUTOFMEMORY}, {REGDB_E_CLASSNOTREG, E_FAIL}, {E_FAIL, E_FAIL}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.failure));
    components.formats->failAfter = 4;
    components.formats->failWith = c.failure;
    CImageConverter converter;
    components.formats->failWith = S_OK;
    OwnedSafeArray list;
    EXPECT_EQ(Outcome([&] { return converter.CopyCapabilities(&list.p); }), c.answer);
    EXPECT_EQ(list.p, nullptr);
    ASSERT_EQ(
        converter.Load(convtest::PathVariant(folder.File("picture.bmp")), CImageConverter::LoadModeInspected),
        S_OK);
    EXPECT_EQ(Outcome([&] { return converter.Convert(u"image/bmp", u""); }), c.answer);
  }
}

// Through the request handler: a request whose converter ran short is 503, the picture served
// as it is and converted alike. From each media-format object the request makes on, none
// comes, for lack of memory.
TEST_F(ConverterShortageTest, AShortageInTheConvertersConstructionIsServiceUnavailable) {
  const struct {
    const char16_t* mime;
    const char16_t* profile;
  } forms[] = {{u"image/bmp", u""}, {u"image/jpeg", u"JPEG_SM"}};
  for (const auto& form : forms) {
    SCOPED_TRACE(compat::Utf16ToUtf8Lossy(form.profile));
    const std::string target = Target(form.mime, form.profile);
    int made = 0;
    components.formats->onCreate = [&](doubles::MediaFormat*) { ++made; };
    EXPECT_EQ(Status(target), "200");
    conversion::ConversionCache::Process().Clear();
    components.formats->onCreate = nullptr;
    EXPECT_GT(made, 0);
    for (int k = 0; k < made; ++k) {
      SCOPED_TRACE(k);
      components.formats->failAfter = k;
      components.formats->failWith = E_OUTOFMEMORY;
      EXPECT_EQ(Status(target), "503");
      components.formats->failWith = S_OK;
      components.formats->failAfter = -1;
      EXPECT_EQ(Status(target), "200");
      conversion::ConversionCache::Process().Clear();
    }
  }
}

}  // namespace
