#include "server/conversion/JpegOrientation.h"

#include <vector>

#include "compat/base/hresult.h"
#include "compat/kernel/kernel.h"

#include "imagelib/core/TException.h"
#include "imagelib/core/TStreamFile.h"
#include "imagelib/formats/TImageJPEG.h"

namespace conversion {
namespace {

// The Exif block sits in the first segments; a segment is at most 64 KB, and a file whose
// orientation comes later than this counts as having none.
constexpr size_t kReadLimit = 256 * 1024;

}  // namespace

// The decoder's own reading of the header: the size announced for a turned picture must be
// the size its decode serves, whatever the block's flaws. A header that fails after the
// Exif block still gives the orientation the block held.
int ParseJpegOrientation(const uint8_t* bytes, size_t size) {
  if (bytes == nullptr || size < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return 1;
  TImageJPEG header;
  if (FAILED(header.SetSource(bytes, kSourceMemory, size, 0))) return 1;
  int32_t width = 0, height = 0;
  header.GetInfo(&width, &height);
  const int32_t value = header.HasProperty(u"orientation") ? header.GetPropertyInt(u"orientation") : 1;
  return value >= 1 && value <= 8 ? value : 1;
}

int ReadJpegOrientation(const char16_t* path) {
  if (path == nullptr) return 1;
  TStreamFile file;
  try {
    if (!file.Open(path, TStream::kModeRead)) return 1;
    std::vector<uint8_t> head(kReadLimit);
    const DWORD got = file.Read(head.data(), static_cast<DWORD>(head.size()));
    return ParseJpegOrientation(head.data(), got);
  } catch (TException* e) {
    delete e;
    return 1;
  }
}

int ReadJpegOrientationFrom(void* file) {
  LARGE_INTEGER start{};
  if (file == nullptr || !SetFilePointerEx(static_cast<HANDLE>(file), start, nullptr, FILE_BEGIN)) return 1;
  std::vector<uint8_t> head(kReadLimit);
  size_t got = 0;
  while (got < head.size()) {
    DWORD n = 0;
    if (!ReadFile(static_cast<HANDLE>(file), head.data() + got, static_cast<DWORD>(head.size() - got), &n, nullptr) ||
        n == 0)
      break;
    got += n;
  }
  return ParseJpegOrientation(head.data(), got);
}

}  // namespace conversion
