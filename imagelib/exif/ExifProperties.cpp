/*
 * Carries the tags of a loaded Exif block over to named properties of an object. Plain values are
 * looked up from IFD0 and set directly, while the f-number, exposure time, aperture and user
 * comment come as finished texts from the block. Those texts are empty when their tags give
 * nothing usable, and the property is set all the same.
 */
#include "imagelib/exif/ExifProperties.h"

#include <charconv>
#include <string>

#include "imagelib/core/TObject.h"
#include "imagelib/exif/TExifTagManager.h"

namespace {

TWideString FixedText(double v, const char* suffix) {
  char buffer[400];
  // The largest double has 309 digits before the point, so one decimal fits the buffer. The suffix
  // is joined afterwards: 50 with "mm" becomes "50.0mm".
  auto r = std::to_chars(buffer, buffer + sizeof(buffer) - 8, v, std::chars_format::fixed, 1);
  std::string s = r.ec == std::errc() ? std::string(buffer, r.ptr) : std::string();
  return TWideString((s + suffix).c_str());
}

}  // namespace

void SetExifProperties(const TExifTagManager& block, TObject* target) {
  const TExifTagIFD* ifd0 = block.GetMainIFD();
  if (ifd0 == nullptr || target == nullptr) return;
  target->SetPropertyInt(u"orientation", ifd0->FindShort(kExifOrientation, true, 0));
  target->SetPropertyString(u"maker", ifd0->FindAscii(kExifMake, true).c_str());
  target->SetPropertyString(u"model", ifd0->FindAscii(kExifModel, true).c_str());
  target->SetPropertyString(u"date_time", ifd0->FindAscii(kExifDateTime, true).c_str());
  target->SetPropertyString(u"date_time_original", ifd0->FindAscii(kExifDateTimeOriginal, true).c_str());
  target->SetPropertyString(u"date_time_digitized", ifd0->FindAscii(kExifDateTimeDigitized, true).c_str());
  target->SetPropertyString(u"description", ifd0->FindAscii(kExifImageDescription, true).c_str());
  target->SetPropertyString(u"fnumber", block.GetFNumber().c_str());
  // The entry itself is fetched, not a number, so that a missing tag leaves the property unset.
  if (const TExifTagDataBase* iso = ifd0->Find(kExifIsoSpeedRatings, true)) {
    target->SetPropertyString(u"iso", iso->ToString(0).c_str());
  }
  target->SetPropertyString(u"shutter_speed", block.GetExposureTime().c_str());
  target->SetPropertyString(u"max_aperture", block.GetApertureText(kExifMaxApertureValue).c_str());
  target->SetPropertyString(u"focal_length", FixedText(ifd0->FindRational(kExifFocalLength, true, 0), "mm").c_str());
  target->SetPropertyString(u"exposure_bias",
                            FixedText(ifd0->FindSRational(kExifExposureBiasValue, true, 0), "").c_str());
  target->SetPropertyUInt(u"light_source", ifd0->FindShort(kExifLightSource, true, 0));
  target->SetPropertyString(u"user_comment", block.GetUserComment().c_str());
}
