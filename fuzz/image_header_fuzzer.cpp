// Picture inspection: the header readers over bytes in memory, and the same bytes read from
// a file through the imaging API, which must learn exactly the same (for every long input
// and one small input in 64).
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "compat/gdiplus/gdiplus.h"
#include "compat/gdiplus/image_header.h"
#include "fuzz/FuzzSupport.h"

namespace {

struct Scratch {
  std::filesystem::path folder;
  std::u16string file;
  ULONG_PTR token = 0;

  Scratch() {
    char name[] = "/tmp/haulserv-fuzz-XXXXXX";
    if (!mkdtemp(name)) std::abort();
    folder = name;
    file = compat::Utf8ToUtf16Lossy((folder / "picture").string());
    Gdiplus::GdiplusStartupInput input;
    if (GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok) std::abort();
  }
  ~Scratch() {
    GdiplusShutdown(token);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

Scratch& TheScratch() {
  static Scratch scratch;
  return scratch;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Scratch& scratch = TheScratch();

  compat::gdiplus::ByteSource memory(std::vector<uint8_t>(data, data + size));
  compat::gdiplus::ImageHeader header;
  bool known = compat::gdiplus::ReadImageHeader(memory, &header);
  if (known) FUZZ_CHECK(header.type != Gdiplus::ImageTypeUnknown);

  // A file's first 64 KB are read at once, the rest on demand: only a longer file takes a
  // path of its own, and writing every small input to disk would slow the run tenfold.
  if (size <= 64 * 1024 && size % 64 != 0) return 0;
  {
    std::ofstream out(std::filesystem::path(compat::Utf16ToUtf8Lossy(scratch.file)), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) std::abort();
  }
  GpImage* image = nullptr;
  GpStatus status = GdipLoadImageFromFile(scratch.file.c_str(), &image);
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
