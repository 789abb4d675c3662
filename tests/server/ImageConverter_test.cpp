// The image converter's built-in list of the eleven image formats and its life cycle.
#include "server/conversion/ImageConverter.h"
#include "tests/server/ServerFixture.h"

namespace {

using servertest::ServerTest;

// One entry of the list, reduced to what the tests compare; the flags that are the same for the
// whole list are checked in Read instead.
struct Row {
  std::optional<std::u16string> profile;  // nullopt: never set
  std::u16string mime;
  VARIANT_BOOL converted;
};

// Works on a deep copy, so the caller still owns `list` and must destroy it. The downcast holds
// just as long as the formats come from the test doubles.
std::vector<Row> Read(SAFEARRAY* list) {
  std::vector<Row> rows;
  CComSafeArray<VARIANT> held;
  EXPECT_EQ(held.CopyFrom(list), S_OK);
  EXPECT_EQ(held.GetLowerBound(), 0);
  for (LONG i = 0; i < static_cast<LONG>(held.GetCount()); ++i) {
    const VARIANT& element = held[i];
    EXPECT_EQ(element.vt, VT_UNKNOWN);
    CComQIPtr<IMediaFormat> format(element.punkVal);
    auto* object = static_cast<doubles::MediaFormat*>(format.p);
    EXPECT_EQ(object->timeSeek, VARIANT_FALSE);
    EXPECT_EQ(object->byteRanges, VARIANT_TRUE);
    // A format without a MIME type turns into "?", which fails the comparison with the expected
    // row instead of throwing here.
    rows.push_back(Row{object->profile, object->mimeType.value_or(u"?"), object->converted});
  }
  return rows;
}

TEST_F(ServerTest, TheBuiltInListHoldsTheElevenFormatsInOrder) {
  CImageConverter converter;
  EXPECT_EQ(converter.GetMode(), CImageConverter::LoadModeNone);
  SAFEARRAY* first = nullptr;
  ASSERT_EQ(converter.CopyCapabilities(&first), S_OK);
  const VARIANT_BOOL no = VARIANT_FALSE, yes = VARIANT_TRUE;
  std::vector<Row> expected = {
      {std::nullopt, u"image/jpeg", no}, {u"JPEG_SM", u"image/jpeg", no},  {u"JPEG_MED", u"image/jpeg", no},
      {u"JPEG_LRG", u"image/jpeg", no},  {u"JPEG_SM", u"image/jpeg", yes}, {u"JPEG_MED", u"image/jpeg", yes},
      {u"JPEG_LRG", u"image/jpeg", yes}, {std::nullopt, u"image/bmp", no}, {std::nullopt, u"image/tiff", no},
      {std::nullopt, u"image/gif", no},  {std::nullopt, u"image/png", no},
  };
  std::vector<Row> rows = Read(first);
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].profile, expected[i].profile) << i;
    EXPECT_EQ(rows[i].mime, expected[i].mime) << i;
    EXPECT_EQ(rows[i].converted, expected[i].converted) << i;
  }

  // A second copy is independent of the first.
  SAFEARRAY* second = nullptr;
  ASSERT_EQ(converter.CopyCapabilities(&second), S_OK);
  EXPECT_NE(first, second);
  LONG at = 0;
  _variant_t nothing;
  // Storing an empty VARIANT releases the first copy's element 0. If the two copies shared their
  // elements, Read would trip over it in the second.
  ASSERT_EQ(SafeArrayPutElement(first, &at, &nothing), S_OK);
  SafeArrayDestroy(first);
  EXPECT_EQ(Read(second).size(), 11u);
  SafeArrayDestroy(second);

  EXPECT_EQ(converter.CopyCapabilities(nullptr), E_INVALIDARG);
}

TEST_F(ServerTest, AConverterWhoseListCannotBeBuiltStillLivesAndDies) {
  // Four formats are made and the fifth creation fails, so the list stops short of its eleven
  // entries. The constructor must survive that: the failure comes out of CopyCapabilities, as
  // E_FAIL and not as the code set here, and leaves the out pointer null.
  components.formats->failAfter = 4;
  components.formats->failWith = REGDB_E_CLASSNOTREG;
  auto* converter = new CImageConverter;
  SAFEARRAY* list = nullptr;
  try {
    converter->CopyCapabilities(&list);
    ADD_FAILURE();
  } catch (const CAtlException& e) {
    EXPECT_EQ(e.m_hr, E_FAIL);
  }
  EXPECT_EQ(list, nullptr);
  delete converter;
}

}  // namespace
