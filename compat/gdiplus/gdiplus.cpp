#include "compat/gdiplus/gdiplus.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_set>

#include "compat/base/hresult.h"
#include "compat/gdiplus/byte_source.h"
#include "compat/gdiplus/image_header.h"

namespace Gdiplus {

class GpImage {
 public:
  compat::gdiplus::ImageHeader header;
};

}  // namespace Gdiplus

using Gdiplus::Status;

namespace {

// Live start-up tokens and the images given out; both are checked before anything is
// used, so a stray token or pointer is refused rather than followed.
struct State {
  std::mutex mutex;
  std::unordered_set<ULONG_PTR> tokens;
  ULONG_PTR nextToken = 1;
  std::unordered_set<const GpImage*> images;
};

State& Shared() {
  static State* state = new State();  // lives to the end: images may be disposed of late
  return *state;
}

bool Started() {
  std::lock_guard lock(Shared().mutex);
  return !Shared().tokens.empty();
}

bool Known(const GpImage* image) {
  std::lock_guard lock(Shared().mutex);
  return image != nullptr && Shared().images.count(image) != 0;
}

Status HookUp(ULONG_PTR* token) {
  if (token == nullptr) return Gdiplus::InvalidParameter;
  *token = 0;
  return Gdiplus::Ok;
}
void Unhook(ULONG_PTR) {}

template <class T, class Get>
Status Answer(GpImage* image, T* out, Get get) {
  if (out == nullptr || !Known(image)) return Gdiplus::InvalidParameter;
  *out = get(image->header);
  return Gdiplus::Ok;
}

}  // namespace

Status GdiplusStartup(ULONG_PTR* token, const Gdiplus::GdiplusStartupInput* input,
                      Gdiplus::GdiplusStartupOutput* output) {
  if (token == nullptr || input == nullptr) return Gdiplus::InvalidParameter;
  if (input->GdiplusVersion < 1 || input->GdiplusVersion > 3) return Gdiplus::UnsupportedGdiplusVersion;
  // Without a background thread the caller drives notifications through the hooks; there
  // is nothing to drive here, so they do nothing.
  if (input->SuppressBackgroundThread) {
    if (output == nullptr) return Gdiplus::InvalidParameter;
    output->NotificationHook = HookUp;
    output->NotificationUnhook = Unhook;
  }
  std::lock_guard lock(Shared().mutex);
  *token = Shared().nextToken++;
  Shared().tokens.insert(*token);
  return Gdiplus::Ok;
}

void GdiplusShutdown(ULONG_PTR token) {
  std::lock_guard lock(Shared().mutex);
  Shared().tokens.erase(token);
}

namespace {

GpStatus LoadImageFrom(compat::gdiplus::ByteSource& source, GpImage** image) {
  compat::gdiplus::ImageHeader header;
  auto* made = new (std::nothrow) GpImage;
  if (made == nullptr) return Gdiplus::OutOfMemory;
  // The header checks and the image table allocate: out of memory is a status, as elsewhere.
  try {
    if (!compat::gdiplus::ReadImageHeader(source, &header)) {
      delete made;
      return Gdiplus::UnknownImageFormat;
    }
    made->header = header;
    std::lock_guard lock(Shared().mutex);
    Shared().images.insert(made);
  } catch (const std::bad_alloc&) {
    delete made;
    return Gdiplus::OutOfMemory;
  }
  *image = made;
  return Gdiplus::Ok;
}

// The status for a source that could not be had: a shortage stays one, so that a caller can
// tell "try again later" from a file that is not there or not readable.
Status SourceFailure(DWORD error) {
  if (error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY) return Gdiplus::OutOfMemory;
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return Gdiplus::FileNotFound;
  if (error == ERROR_ACCESS_DENIED) return Gdiplus::AccessDenied;
  return Gdiplus::Win32Error;
}

// Opens the source with `open`, reads its header into a new image.
template <class Open>
GpStatus LoadImageThrough(GpImage** image, Open open) {
  DWORD error = 0;
  std::unique_ptr<compat::gdiplus::ByteSource> source;
  try {
    source = open(&error);
  } catch (const std::bad_alloc&) {
    return Gdiplus::OutOfMemory;
  }
  if (!source) return SourceFailure(error);
  return LoadImageFrom(*source, image);
}

}  // namespace

GpStatus GdipLoadImageFromFile(const WCHAR* filename, GpImage** image) {
  if (image == nullptr) return Gdiplus::InvalidParameter;
  *image = nullptr;
  if (filename == nullptr) return Gdiplus::InvalidParameter;
  if (!Started()) return Gdiplus::GdiplusNotInitialized;
  return LoadImageThrough(image, [&](DWORD* error) { return compat::gdiplus::ByteSource::Open(filename, error); });
}

GpStatus GdipLoadImageFromOpenFile(HANDLE file, GpImage** image) {
  if (image == nullptr) return Gdiplus::InvalidParameter;
  *image = nullptr;
  if (file == nullptr || file == INVALID_HANDLE_VALUE) return Gdiplus::InvalidParameter;
  if (!Started()) return Gdiplus::GdiplusNotInitialized;
  // Its own file, kept open by the caller: a missing one is as any other failure to read.
  const GpStatus status = LoadImageThrough(
      image, [&](DWORD* error) { return compat::gdiplus::ByteSource::OnOpenFile(file, error); });
  return status == Gdiplus::FileNotFound || status == Gdiplus::AccessDenied ? Gdiplus::Win32Error : status;
}

GpStatus GdipGetImageType(GpImage* image, Gdiplus::ImageType* type) {
  return Answer(image, type, [](const compat::gdiplus::ImageHeader& h) { return h.type; });
}

GpStatus GdipGetImageRawFormat(GpImage* image, GUID* format) {
  return Answer(image, format, [](const compat::gdiplus::ImageHeader& h) { return h.rawFormat; });
}

GpStatus GdipGetImagePixelFormat(GpImage* image, Gdiplus::PixelFormat* format) {
  return Answer(image, format, [](const compat::gdiplus::ImageHeader& h) { return h.pixelFormat; });
}

GpStatus GdipGetImageWidth(GpImage* image, UINT* width) {
  return Answer(image, width, [](const compat::gdiplus::ImageHeader& h) { return h.width; });
}

GpStatus GdipGetImageHeight(GpImage* image, UINT* height) {
  return Answer(image, height, [](const compat::gdiplus::ImageHeader& h) { return h.height; });
}

GpStatus GdipDisposeImage(GpImage* image) {
  {
    std::lock_guard lock(Shared().mutex);
    if (image == nullptr || Shared().images.erase(image) == 0) return Gdiplus::InvalidParameter;
  }
  delete image;
  return Gdiplus::Ok;
}

void* GdipAlloc(size_t size) { return std::malloc(size); }

void GdipFree(void* ptr) { std::free(ptr); }
