// The eleven media-format objects a picture converter is built with, made as the server makes
// outside objects (CoCreateInstance, OleRun, QueryInterface, then the setters) through the
// host's registered class.
#include <benchmark/benchmark.h>

#include "compat/atl/atl.h"
#include "host/components/ClassRegistrations.h"
#include "host/components/MediaFormat.h"

namespace {

// Times making, filling and releasing batches of eleven COM objects, on one to eight threads. Each
// object is created as IUnknown, run, then queried for the interface whose setters are called.
// PutText takes the string setter as a member pointer and frees the BSTR itself once the call
// returns.
void PutText(IMediaFormat* format, HRESULT (IMediaFormat::*put)(BSTR), const char16_t* text) {
  BSTR value = SysAllocString(text);
  (format->*put)(value);
  SysFreeString(value);
}

void BM_ElevenMediaFormats(benchmark::State& state) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  {
    // The inner block destroys the registrations before CoUninitialize runs on this thread.
    haulhost::ClassRegistrations classes;
    haulhost::RegisterHostComponents(classes);
    for (auto _ : state) {
      for (int i = 0; i < 11; ++i) {
        IUnknown* object = nullptr;
        if (FAILED(CoCreateInstance(CLSID_MediaFormat, nullptr, CLSCTX_ALL, IID_IUnknown,
                                    reinterpret_cast<void**>(&object))))
          state.SkipWithError("no media-format class");
        OleRun(object);
        IMediaFormat* format = nullptr;
        object->QueryInterface(IMediaFormat::kIid, reinterpret_cast<void**>(&format));
        // The queried interface holds its own reference, so the one from creation can go.
        object->Release();
        // Odd indexes only: five of the eleven get a profile name.
        if (i % 2) PutText(format, &IMediaFormat::put_ProfileName, u"JPEG_SM");
        PutText(format, &IMediaFormat::put_MimeType, u"image/jpeg");
        format->put_TimeSeekSupported(VARIANT_FALSE);
        format->put_ByteRangesSupported(VARIANT_TRUE);
        format->put_Converted(VARIANT_FALSE);
        benchmark::DoNotOptimize(format);
        format->Release();
      }
    }
  }
  CoUninitialize();
}
BENCHMARK(BM_ElevenMediaFormats)->ThreadRange(1, 8)->UseRealTime();

}  // namespace


