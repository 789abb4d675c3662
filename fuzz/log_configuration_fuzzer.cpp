// The logging configuration file, read from disk as the library reads it at load.
#include "compat/base/hresult.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/ScratchFile.h"
#include "logging/LogSysInfoFromXML.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzz::ScratchFile file("zorv.middle.Haulserv.applog.xml");
  file.Write(fuzz::Bytes(data, size));

  auto* info = new vnLogSys::CLogSysInfoFromXML(file.Path());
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
