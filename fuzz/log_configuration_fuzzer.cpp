// The logging configuration file, read from disk as the library reads it at load.
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "compat/base/hresult.h"
#include "fuzz/FuzzSupport.h"
#include "logging/LogSysInfoFromXML.h"

namespace {

struct Scratch {
  std::filesystem::path folder;
  std::filesystem::path file;
  std::u16string wideFile;

  Scratch() {
    char name[] = "/tmp/haulserv-fuzz-XXXXXX";
    if (!mkdtemp(name)) std::abort();
    folder = name;
    file = folder / "zorv.middle.Haulserv.applog.xml";
    wideFile = compat::Utf8ToUtf16Lossy(file.string());
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scratch scratch;
  {
    std::ofstream out(scratch.file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) std::abort();
  }

  auto* info = new vnLogSys::CLogSysInfoFromXML(scratch.wideFile.c_str());
  vnLogSys::IOutputLogSystemFactory* factory = info->GetFactory();
  vnLogSys::ILogFilter* filter = info->GetFilter();
  FUZZ_CHECK(factory != nullptr && filter != nullptr);
  // The library's own lines: subject "Default", errors at 1 and traces at 4.
  for (LONG level : {0, 1, 4, -1, INT32_MAX}) {
    HRESULT hr = filter->Check(u"Default", level);
    FUZZ_CHECK(hr == S_OK || hr == E_FAIL);
  }
  filter->HasEntries();
  filter->Release();
  factory->Release();
  info->Release();
  return 0;
}
