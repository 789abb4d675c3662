// Picture inspection: the header readers over bytes in memory, and the same bytes read from
// a file through the imaging API, which must learn exactly the same (for every long input
// and one small input in 64).
#include "compat/gdiplus/gdiplus.h"
#include "compat/gdiplus/image_header.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/ScratchFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzz::ScratchFile file("picture");
  static const ULONG_PTR token = [] {
    ULONG_PTR t = 0;
    Gdiplus::GdiplusStartupInput input;
    if (GdiplusStartup(&t, &input, nullptr) != Gdiplus::Ok) std::abort();
    return t;
  }();
  (void)token;

  compat::gdiplus::ByteSource memory(std::vector<uint8_t>(data, data + size));
  compat::gdiplus::ImageHeader header;
  bool known = compat::gdiplus::ReadImageHeader(memory, &header);
  if (known) FUZZ_CHECK(header.type != Gdiplus::ImageTypeUnknown);

  // A file's first 64 KB are read at once, the rest on demand: only a longer file takes a
  // path of its own, and writing every small input to disk would slow the run tenfold.
  if (size <= 64 * 1024 && size % 64 != 0) return 0;
  file.Write(fuzz::Bytes(data, size));
  GpImage* image = nullptr;
  GpStatus status = GdipLoadImageFromFile(file.Path(), &image);
  FUZZ_CHECK((status == Gdiplus::Ok) == known);
  if (status != Gdiplus::Ok) {
    FUZZ_CHECK(status == Gdiplus::UnknownImageFormat && image == nullptr);
    return 0;
  }
  Gdiplus::ImageType type;
  GUID format;
  Gdiplus::PixelFormat pixels;
  UINT width, height;
  FUZZ_CHECK(GdipGetImageType(image, &type) == Gdiplus::Ok && type == header.type);
  FUZZ_CHECK(GdipGetImageRawFormat(image, &format) == Gdiplus::Ok && format == header.rawFormat);
  FUZZ_CHECK(GdipGetImagePixelFormat(image, &pixels) == Gdiplus::Ok && pixels == header.pixelFormat);
  FUZZ_CHECK(GdipGetImageWidth(image, &width) == Gdiplus::Ok && width == header.width);
  FUZZ_CHECK(GdipGetImageHeight(image, &height) == Gdiplus::Ok && height == header.height);
  FUZZ_CHECK(GdipDisposeImage(image) == Gdiplus::Ok);
  return 0;
}
