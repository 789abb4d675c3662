// The Exif loader alone, over an APP1 payload, and the writer over what it loaded: a
// written block loads again and writes the same bytes. The image properties a reader takes
// from the block then fill a new block, as an encoder fills one from a picture's properties.
#include <cstring>
#include <stdexcept>
#include <string>

#include "compat/base/utf.h"
#include "fuzz/FuzzSupport.h"
#include "imagelib/core/TObject.h"
#include "imagelib/core/TStreamMemory.h"
#include "imagelib/exif/ExifDateTime.h"
#include "imagelib/exif/ExifInfo.h"
#include "imagelib/exif/ExifProperties.h"
#include "imagelib/exif/TExifTagManager.h"

namespace {

const char16_t* Text(const TObject& properties, const char16_t* name) {
  const char16_t* text = properties.HasProperty(name) ? properties.GetPropertyString(name) : nullptr;
  return text ? text : u"";
}

void Date(char (&field)[20], const TObject& properties, const char16_t* name) {
  std::string text = compat::Utf16ToUtf8Lossy(Text(properties, name));
  SYSTEMTIME time{};
  FUZZ_CHECK(IsExifDateTime(text.c_str()) == ParseExifDateTime(text.c_str(), &time));
  if (!IsExifDateTime(text.c_str())) return;
  char again[20];
  FUZZ_CHECK(FormatExifDateTime(time, again) && text == again);
  std::memcpy(field, again, sizeof(field));
}

// A new block from the properties the loaded one gave: it stores and loads again.
void Rebuild(const TObject& properties) {
  auto info = std::make_unique<ExifInfo>();
  std::memset(info.get(), 0, sizeof(ExifInfo));
  info->size = kExifInfoSize3;
  SetExifInfoText(info->make, Text(properties, u"maker"));
  SetExifInfoText(info->model, Text(properties, u"model"));
  SetExifInfoText(info->imageDescription, Text(properties, u"description"));
  SetExifInfoText(info->userComment, Text(properties, u"user_comment"));
  for (const char* field : {info->make, info->model, info->imageDescription, info->userComment})
    FUZZ_CHECK(compat::Utf8ToUtf16Strict(field).has_value());
  Date(info->dateTime, properties, u"date_time");
  Date(info->dateTimeOriginal, properties, u"date_time_original");
  Date(info->dateTimeDigitized, properties, u"date_time_digitized");
  info->orientation = static_cast<uint16_t>(properties.GetPropertyInt(u"orientation"));
  info->pixelX = 640;
  info->pixelY = 480;

  TExifTagManager built;
  FUZZ_CHECK(built.Create());
  if (!built.SetInfo(*info)) return;
  // What an encoder's thumbnail would be; the block keeps its bytes as they are.
  static const uint8_t kThumbnail[] = {0xFF, 0xD8, 0xFF, 0xD9};
  built.SetThumbnailData(kThumbnail, sizeof(kThumbnail));
  TStreamMemory stored;
  uint32_t written = built.Store(&stored);
  FUZZ_CHECK(written > 0 && written == stored.GetSize());
  TExifTagManager reread;
  FUZZ_CHECK(reread.Load(stored.GetData(), written));
  FUZZ_CHECK(reread.GetMainIFD() != nullptr &&
             reread.GetMainIFD()->FindShort(kExifOrientation, true, 0) == info->orientation);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TExifTagManager exif;
  if (!exif.Load(data, size)) return 0;

  exif.GetUserComment();
  exif.GetFNumber();
  exif.GetApertureText(kExifApertureValue);
  exif.GetApertureText(kExifShutterSpeedValue);
  exif.GetExposureTime();
  exif.FindTag(kExifOrientation, true);
  TStreamMemory thumbnail;
  exif.GetThumbnail(&thumbnail);

  TObject properties;
  try {
    SetExifProperties(exif, &properties);
    Rebuild(properties);
  } catch (const std::out_of_range&) {
    // an element index outside an entry: the reader's caller refuses the picture
  }

  std::unique_ptr<TExifTagManager> copy(exif.Clone());
  FUZZ_CHECK(copy != nullptr);
  TStreamMemory first;
  uint32_t written = copy->Store(&first);
  if (written == 0) return 0;
  FUZZ_CHECK(written == first.GetSize());

  TExifTagManager reread;
  FUZZ_CHECK(reread.Load(first.GetData(), written));
  TStreamMemory second;
  FUZZ_CHECK(reread.Store(&second) == written);
  FUZZ_CHECK(std::memcmp(first.GetData(), second.GetData(), written) == 0);
  return 0;
}
