// The Exif loader alone, over an APP1 payload, and the writer over what it loaded: a
// written block loads again and writes the same bytes.
#include <cstring>

#include "fuzz/FuzzSupport.h"
#include "imagelib/core/TStreamMemory.h"
#include "imagelib/exif/TExifTagManager.h"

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
