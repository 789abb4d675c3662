/*
 * Checks how TOSVersionInfo::Set turns a Windows version record into its own platform, version,
 * build, edition and service pack numbers. The flag passed with the record says whether its
 * extended fields count. Without them the edition comes from the ProductType value in the registry
 * and the service pack from the record's text, so the registry has to be prepared before Set is
 * called.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "tests/support/TempRegistry.h"
#include "compat/kernel/kernel.h"
#include "imagelib/platform/TOSVersionInfo.h"
#include "imagelib/platform/TRegistry.h"

namespace {

OSVERSIONINFOEXW Record(DWORD platform, DWORD major, DWORD minor, DWORD build, BYTE productType,
                        const char16_t* servicePackText = u"", WORD spMajor = 0, WORD spMinor = 0) {
  OSVERSIONINFOEXW r;
  // Zeroing also terminates szCSDVersion: the copy below stops after 127 characters at the latest,
  // which leaves the last of the 128 at zero.
  std::memset(&r, 0, sizeof r);
  r.dwOSVersionInfoSize = sizeof r;
  r.dwPlatformId = platform;
  r.dwMajorVersion = major;
  r.dwMinorVersion = minor;
  r.dwBuildNumber = build;
  r.wProductType = productType;
  r.wServicePackMajor = spMajor;
  r.wServicePackMinor = spMinor;
  for (int i = 0; servicePackText[i] != 0 && i < 127; ++i) r.szCSDVersion[i] = servicePackText[i];
  return r;
}

TEST(OSVersion, TheRunningSystemIsNT) {
  const TOSVersionInfo* info = GetOSVersionInfo();
  ASSERT_NE(info, nullptr);
  // Repeated calls return the same object, not a new one each time.
  EXPECT_EQ(info, GetOSVersionInfo());
  EXPECT_EQ(info->platform, TOSVersionInfo::kPlatformNT);
  EXPECT_GT(info->majorVersion, 0);
  EXPECT_EQ(info->edition, TOSVersionInfo::kEditionWorkstation);
}

TEST(OSVersion, RecordsWithTheExtendedFields) {
  struct Case {
    OSVERSIONINFOEXW in;
    TOSVersionInfo out;
  };
  auto expect = [](int32_t p, int32_t ma, int32_t mi, int32_t b, int32_t e, int32_t spa, int32_t spi) {
    TOSVersionInfo r;
    r.platform = p, r.majorVersion = ma, r.minorVersion = mi, r.build = b, r.edition = e;
    r.servicePackMajor = spa, r.servicePackMinor = spi;
    return r;
  };
  // Platform ids 0, 1 and 2 become 1, 2 and 4; the unknown 7 becomes 0 with all other fields zero.
  // The build keeps its low 16 bits, so 0x04000A5A gives 0x0A5A. On platform 2, product type 1
  // gives edition 0x10000, 3 gives 0x20000 and 2 gives none. Platform 1 drops the service pack 9.9
  // it was handed.
  const Case cases[] = {
      {Record(2, 5, 1, 2600, 1, u"", 3, 1), expect(4, 5, 1, 2600, 0x10000, 3, 1)},
      {Record(2, 6, 0, 0x12345678, 3), expect(4, 6, 0, 0x5678, 0x20000, 0, 0)},
      {Record(2, 5, 2, 3790, 2), expect(4, 5, 2, 3790, 0, 0, 0)},  // a domain controller
      {Record(1, 4, 10, 0x04000A5A, 1, u"", 9, 9), expect(2, 4, 10, 0x0A5A, 0, 0, 0)},
      {Record(0, 3, 1, 7, 1), expect(1, 0, 0, 0, 0, 0, 0)},
      {Record(7, 9, 9, 9, 1), expect(0, 0, 0, 0, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    TOSVersionInfo r;
    r.Set(c.in, true);
    EXPECT_EQ(r.platform, c.out.platform) << c.in.dwPlatformId;
    EXPECT_EQ(r.majorVersion, c.out.majorVersion) << c.in.dwPlatformId;
    EXPECT_EQ(r.minorVersion, c.out.minorVersion) << c.in.dwPlatformId;
    EXPECT_EQ(r.build, c.out.build) << c.in.dwPlatformId;
    EXPECT_EQ(r.edition, c.out.edition) << c.in.dwPlatformId;
    EXPECT_EQ(r.servicePackMajor, c.out.servicePackMajor) << c.in.dwPlatformId;
    EXPECT_EQ(r.servicePackMinor, c.out.servicePackMinor) << c.in.dwPlatformId;
  }
}

TEST(OSVersion, WithoutTheExtendedFieldsTheRegistryAndTextDecide) {
  haulserv::test::TempRegistry registry;
  struct Case {
    const char16_t* productType;  // null: no value
    const char16_t* servicePack;
    int32_t edition;
    int32_t servicePackMajor;
  } cases[] = {
      {u"WinNT", u"Service Pack 3", 0x10000, 3},
      {u"SERVERNT", u"", 0x20000, 0},
      {u"LanmanNT", u"Service Pack 6", 0, 6},
      {nullptr, u"Service Pack 2", 0, 2},
  };
  for (const Case& c : cases) {
    {
      TRegistry w;
      ASSERT_EQ(w.CreateLocalMachine(u"SYSTEM\\CurrentControlSet\\Control\\ProductOptions"), S_OK);
      // The cases share one registry, so the case without a type has to remove the "LanmanNT" left
      // by the case before it.
      if (c.productType != nullptr)
        w.SetString(u"ProductType", c.productType);
      else
        w.DeleteValue(u"ProductType");
    }
    TOSVersionInfo r;
    // The record claims product type 1 and service pack 9.9 to show that both are ignored:
    // "SERVERNT" still gives 0x20000, and "Service Pack 3" gives 3 with a minor number of 0.
    r.Set(Record(2, 4, 0, 1381, 1, c.servicePack, 9, 9), false);
    EXPECT_EQ(r.platform, TOSVersionInfo::kPlatformNT);
    EXPECT_EQ(r.edition, c.edition) << (c.productType ? "type" : "no type");
    EXPECT_EQ(r.servicePackMajor, c.servicePackMajor);
    EXPECT_EQ(r.servicePackMinor, 0);
  }
}

}  // namespace
