// The image converter made while memory runs short: the shortage is one wherever it comes
// in the construction, never a later E_FAIL.
#include <new>

#include "imagelib/core/TImage.h"
#include "server/base/OutsideObjects.h"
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
    TImage picture;
    convtest::PaintQuadrants(picture, 64, 48);
    ASSERT_EQ(picture.SaveAs(new TImageBMP, folder.Wide("picture.bmp").c_str(), true), S_OK);
  }
  void TearDown() override {
    haulserv::test::FailAllocationInTurnOnThisThread(0);
    components.formats->failWith = S_OK;
    components.formats->failAfter = -1;
    ServerTest::TearDown();
  }

  TempFolder folder;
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

}  // namespace
