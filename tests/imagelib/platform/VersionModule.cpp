// A loadable module. VERSION_VARIANT 0 carries no version resource of its own; 1 and 2 carry
// one made by hand, for cases the stamping function does not make: 1 names a string table
// in its translation table that does not exist, 2 has no FileVersion text at all.
#include <array>
#include <cstdint>

#include "compat/version/version_blob.h"

#if VERSION_VARIANT != 0
namespace {

#if VERSION_VARIANT == 1
constexpr compat::VersionString kStrings[] = {{u"FileVersion", u"10.5.0.1"}};
#else
constexpr compat::VersionString kStrings[] = {{u"CompanyName", u"Nobody"}};
#endif

constexpr compat::VersionResource kResource{
    compat::PackVersion(1, 0, 0, 0), 0, 0, 0, 2, 0x0409, 1200, kStrings};
constexpr size_t kSize = compat::VersionBlobSize(kResource);

constexpr std::array<uint8_t, kSize> Make() {
  auto blob = compat::BuildVersionBlob<kSize>(kResource);
#if VERSION_VARIANT == 1
  // The translation value is the block's last four bytes: point it at 0411/932.
  blob[kSize - 4] = 0x11;
  blob[kSize - 3] = 0x04;
  blob[kSize - 2] = 0xA4;
  blob[kSize - 1] = 0x03;
#endif
  return blob;
}

[[gnu::section(".haulserv_version"), gnu::used, gnu::retain,
  gnu::aligned(4)]] constinit const auto kVersionBlob = Make();

}  // namespace
#endif

extern "C" int haulserv_version_module_marker() { return VERSION_VARIANT; }
