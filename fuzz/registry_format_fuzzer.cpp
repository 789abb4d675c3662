// The registry's store file, as it is read back from disk.
#include "compat/base/hresult.h"
#include "compat/registry/registry_format.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  compat::reg::Tree tree;
  if (compat::reg::ParseStore(fuzz::Bytes(data, size), tree) != ERROR_SUCCESS) return 0;
  // A store that was read is written so that it reads back as the same store.
  std::string written = compat::reg::SerializeStore(tree);
  compat::reg::Tree again;
  FUZZ_CHECK(compat::reg::ParseStore(written, again) == ERROR_SUCCESS);
  FUZZ_CHECK(compat::reg::SerializeStore(again) == written);
  return 0;
}
