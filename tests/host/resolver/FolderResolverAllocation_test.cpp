// A resolver that runs short of memory says so, as a COM method must, rather than letting the
// failed allocation out or taking it for a missing file.
#include <gtest/gtest.h>

#include <string>

#include "compat/kernel/kernel.h"
#include "host/resolver/FolderResolver.h"
#include "tests/host/HostTestFiles.h"
#include "tests/support/AllocationFailures.h"

namespace haulhost {
namespace {

using test::TempFolder;

TEST(FolderResolverAllocation, AShortageIsOutOfMemoryAndAnIdNeverPublishedStaysNotFound) {
  TempFolder base;
  const std::string longName = std::string(40, 'l') + ".wav";
  base.Write("media/s.wav", "x");
  base.Write("media/" + longName, "x");
  auto folder = MediaFolder::Open(base.Wide("media"));
  ASSERT_TRUE(folder);
  FolderResolver* raw = nullptr;
  ASSERT_EQ(FolderResolver::Create(*folder, &raw), S_OK);
  CComPtr<IZrvResResolver> resolver;
  resolver.Attach(raw);
  const std::u16string longId(longName.begin(), longName.end());
  ASSERT_EQ(raw->Publish(u"s.wav"), S_OK);
  ASSERT_EQ(raw->Publish(longId), S_OK);

  struct Case {
    const char16_t* id;
    HRESULT expected;
  } cases[] = {
      {longId.c_str(), E_OUTOFMEMORY},  // the id's own copy
      {u"s.wav", E_OUTOFMEMORY},        // the check of the path, or the answer's text
      {u"n.wav", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::u16string(c.id).size());
    CComBSTR id(c.id);
    CComVariant source;
    haulserv::test::FailAllocationsOnThisThread(true);
    const HRESULT hr = resolver->Resolve(id, &source);
    haulserv::test::FailAllocationsOnThisThread(false);
    EXPECT_EQ(hr, c.expected);
    EXPECT_EQ(source.vt, VT_EMPTY);
    // With the memory there, a published id resolves again.
    if (c.expected == E_OUTOFMEMORY) {
      EXPECT_EQ(resolver->Resolve(id, &source), S_OK);
    }
  }
}

}  // namespace
}  // namespace haulhost
