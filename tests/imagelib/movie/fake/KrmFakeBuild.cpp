// One build of the stand-in library: its version, and its export unless KRM_EXPORT is 0.
#include "tests/imagelib/movie/fake/KrmFakeInternal.h"

const uint32_t g_krmMajor = KRM_MAJOR;
const uint32_t g_krmMinor = KRM_MINOR;

#if KRM_EXPORT
#if KRM_MAJOR >= 5
extern "C" uint32_t KrmCreateMediaObjectW(const char16_t* path, KrmObject** object, uint32_t reserved) {
  return KrmFakeCreate(path, object, reserved);
}
#else
extern "C" uint32_t KrmCreateMediaObjectW(const char16_t* path, KrmObject** object) {
  return KrmFakeCreate(path, object, 0);
}
#endif
#endif
