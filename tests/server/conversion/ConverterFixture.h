// What the converter's tests share: the host's media-format and name/value components stood
// in for, the image format classes registered as the library's start-up registers them,
// picture files made in a private folder, and readers for the arrays the converter hands out.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "idl/NameValue.h"
#include "imagelib/core/ImageFormatRegistry.h"
#include "imagelib/formats/TImageBMP.h"
#include "imagelib/formats/TImageGIF.h"
#include "imagelib/formats/TImageJPEG.h"
#include "imagelib/formats/TImagePNG.h"
#include "imagelib/formats/TImageTIFF.h"
#include "server/ImageFormatRegistrar.h"
#include "server/conversion/ImageConverter.h"
#include "tests/compat/gdiplus/fixtures.h"
#include "tests/support/JpegTestSupport.h"
#include "tests/support/HostDoubles.h"

namespace convtest {

using Bytes = std::vector<uint8_t>;

using doubles::NameValue;

inline void RegisterFormatsOnce() { static const CImageFormatRegistrar registrar; }

inline _variant_t PathVariant(const std::filesystem::path& path) {
  return _variant_t(gdiptest::Wide(path).c_str());
}

// A 24-bit picture of four flat quadrants: top-left red, top-right green, bottom-left blue,
// bottom-right white (jpeg_test::Quadrants).
inline void PaintQuadrants(TImage& image, int32_t width, int32_t height) {
  ASSERT_TRUE(image.Create(width, height, 24));
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = image.GetScanline(y);
    for (int32_t x = 0; x < width; ++x) {
      uint8_t rgb[3];
      jpeg_test::Quadrants(width, height, x, y, rgb);
      row[3 * x] = rgb[2];
      row[3 * x + 1] = rgb[1];
      row[3 * x + 2] = rgb[0];
    }
  }
}

// (profile or nullopt when never set, MIME type, converted) of each element.
struct Output {
  std::optional<std::u16string> profile;
  std::u16string mimeType;
  bool converted;
  bool operator==(const Output&) const = default;
};

inline void PrintTo(const Output& o, std::ostream* os) {
  std::string p = o.profile ? std::string(o.profile->begin(), o.profile->end()) : "-";
  *os << "(" << p << ", " << std::string(o.mimeType.begin(), o.mimeType.end()) << ", " << o.converted << ")";
}

// The elements of a one-dimensional array of VARIANT, each VT_UNKNOWN, lower bound 0.
inline std::vector<_variant_t> Elements(SAFEARRAY* list) {
  std::vector<_variant_t> elements;
  if (!list) return elements;
  LONG lower = -1, upper = -2;
  EXPECT_EQ(SafeArrayGetLBound(list, 1, &lower), S_OK);
  EXPECT_EQ(lower, 0);
  SafeArrayGetUBound(list, 1, &upper);
  for (LONG i = 0; i <= upper; ++i) {
    _variant_t element;
    EXPECT_EQ(SafeArrayGetElement(list, &i, &element), S_OK);
    EXPECT_EQ(element.vt, VT_UNKNOWN);
    elements.push_back(element);
  }
  return elements;
}

inline std::vector<Output> ReadOutputs(SAFEARRAY* list) {
  std::vector<Output> outputs;
  for (const _variant_t& element : Elements(list)) {
    CComQIPtr<IMediaFormat> format(element.punkVal);
    auto* object = static_cast<doubles::MediaFormat*>(format.p);
    EXPECT_EQ(object->timeSeek, VARIANT_FALSE);
    EXPECT_EQ(object->byteRanges, VARIANT_TRUE);
    outputs.push_back({object->profile, object->mimeType.value_or(u"?"), object->converted == VARIANT_TRUE});
  }
  return outputs;
}

// The media-format objects of a list, each with a reference of its own.
inline std::vector<CComPtr<IMediaFormat>> Formats(SAFEARRAY* list) {
  std::vector<CComPtr<IMediaFormat>> formats;
  for (const _variant_t& element : Elements(list)) formats.push_back(CComQIPtr<IMediaFormat>(element.punkVal).p);
  return formats;
}

using Attributes = std::vector<std::pair<std::u16string, std::u16string>>;

inline Attributes ReadAttributes(SAFEARRAY* list) {
  Attributes attributes;
  for (const _variant_t& element : Elements(list)) {
    CComQIPtr<INameValue> pair(element.punkVal);
    auto* object = static_cast<NameValue*>(pair.p);
    attributes.emplace_back(object->name.value_or(u""), object->value.value_or(u""));
  }
  return attributes;
}

class ConverterTest : public ::testing::Test {
 protected:
  ConverterTest() {
    RegisterFormatsOnce();
    nameValues->Release();  // the CComPtr holds the one reference
  }

  // Header bytes only: enough for an inspection.
  std::filesystem::path Write(const std::string& name, const Bytes& bytes) { return dir.Write(name, bytes); }

  // A real picture file, encoded by the format class.
  std::filesystem::path Save(const std::string& name, TImage& picture, TImage* format) {
    const auto path = dir.path() / name;
    EXPECT_EQ(picture.SaveAs(format, gdiptest::Wide(path).c_str(), true), S_OK);
    return path;
  }

  doubles::Components components;
  CComPtr<doubles::Factory<NameValue>> nameValues{new doubles::Factory<NameValue>};
  doubles::ClassRegistration nameValueClass{CLSID_NameValue, nameValues};
  gdiptest::TempDir dir;
};

}  // namespace convtest
