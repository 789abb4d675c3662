// The road of a requested picture file, as the image reader drives it: inspection, the
// outputs offered for the file and their attributes, then the chosen output: a form served
// as it is is the file itself; for a converted form, the picture is decoded (it must be,
// since a form was offered) and every converted form offered is made (fit, stretch and
// encode), served to the end and decoded again at the size that was announced for it.
// Pictures larger than kMaxFuzzPixels are not decoded, to stay inside the run's memory
// limit. The first byte chooses: its low four bits the output, its high four the file's
// extension: one of the five, or the one of the type inspection finds. The decoder is the
// class of the type inspection finds, whatever the name.
#include <memory>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "fuzz/ScratchFile.h"
#include "idl/NameValue.h"
#include "imagelib/core/DecodeLimits.h"
#include "imagelib/core/ImageFormatRegistry.h"
#include "server/base/HttpError.h"
#include "server/ImageFormatRegistrar.h"
#include "server/base/OutsideObjects.h"
#include "server/conversion/ImageConverter.h"
#include "tests/support/HostDoubles.h"

namespace {

// Pictures up to this size are decoded; a larger one only slows the run, and the decode limit
// is reached only when the decoder's size is far above what inspection read.
constexpr int64_t kMaxFuzzPixels = 1 << 21;
constexpr int64_t kMaxServedBytes = 64 << 20;

using doubles::NameValue;

struct Setup {
  doubles::Components components;
  CComPtr<doubles::Factory<NameValue>> nameValues{new doubles::Factory<NameValue>};
  doubles::ClassRegistration nameValueClass{CLSID_NameValue, nameValues};
  CImageFormatRegistrar registrar;
  fuzz::ScratchFile files[5] = {fuzz::ScratchFile{"picture.bmp"}, fuzz::ScratchFile{"picture.jpg"},
                                fuzz::ScratchFile{"picture.png"}, fuzz::ScratchFile{"picture.gif"},
                                fuzz::ScratchFile{"picture.tif"}};
  Setup() { nameValues->Release(); }
};

// The file whose extension names the type, the first for any other.
const fuzz::ScratchFile& FileFor(Setup& setup, std::u16string_view mime) {
  static const char16_t* const kTypes[] = {u"image/bmp", u"image/jpeg", u"image/png", u"image/gif", u"image/tiff"};
  for (size_t i = 0; i < 5; ++i)
    if (mime == kTypes[i]) return setup.files[i];
  return setup.files[0];
}

struct Output {
  CComPtr<IMediaFormat> format;
  std::u16string mimeType, profile;
  bool converted = false;
};

std::vector<Output> Outputs(CImageConverter& converter) {
  std::vector<Output> outputs;
  SAFEARRAY* list = nullptr;
  if (FAILED(converter.GetConversionList(&list))) {
    FUZZ_CHECK(list == nullptr);
    return outputs;
  }
  FUZZ_CHECK(list != nullptr);
  CComSafeArray<VARIANT> elements;
  elements.Attach(list);
  for (LONG i = 0; i < static_cast<LONG>(elements.GetCount()); ++i) {
    const VARIANT& element = elements.GetAt(i);
    FUZZ_CHECK(element.vt == VT_UNKNOWN && element.punkVal);
    Output o;
    FUZZ_CHECK(SUCCEEDED(element.punkVal->QueryInterface(IMediaFormat::kIid, reinterpret_cast<void**>(&o.format))));
    o.mimeType = GetText(o.format.p, &IMediaFormat::get_MimeType);
    o.profile = GetText(o.format.p, &IMediaFormat::get_ProfileName);
    o.converted = GetFlag(o.format.p, &IMediaFormat::get_Converted) == VARIANT_TRUE;
    outputs.push_back(std::move(o));
  }
  return outputs;
}

// The "resolution" attribute announced for an output, "" when there is none.
std::u16string AnnouncedResolution(CImageConverter& converter, IMediaFormat* format) {
  format->AddRef();  // the call takes over one reference
  SAFEARRAY* list = nullptr;
  if (FAILED(converter.GetResAttributes(format, &list)) || !list) return u"";
  CComSafeArray<VARIANT> elements;
  elements.Attach(list);
  std::u16string resolution;
  for (LONG i = 0; i < static_cast<LONG>(elements.GetCount()); ++i) {
    const VARIANT& element = elements.GetAt(i);
    FUZZ_CHECK(element.vt == VT_UNKNOWN && element.punkVal);
    CComQIPtr<INameValue> pair(element.punkVal);
    FUZZ_CHECK(pair != nullptr);
    auto* object = static_cast<NameValue*>(pair.p);
    if (object->name == u"resolution") resolution = object->value.value_or(u"");
  }
  return resolution;
}

std::u16string Resolution(int32_t width, int32_t height) {
  std::string text = std::to_string(width) + "x" + std::to_string(height);
  return std::u16string(text.begin(), text.end());
}

// The prepared bytes, read to the end in pieces as the reader serves them.
std::string Serve(CImageConverter& converter) {
  std::string served;
  char buffer[4096];
  for (int32_t n; (n = converter.Read(buffer, sizeof buffer)) > 0;) {
    served.append(buffer, static_cast<size_t>(n));
    FUZZ_CHECK(static_cast<int64_t>(served.size()) <= kMaxServedBytes);
  }
  return served;
}

// One listed converted form of the decoded picture: it converts, its bytes are what the size
// says, and they decode at the fitted size, the resolution the listing announced.
void CheckConverted(CImageConverter& converter, const Output& output, const std::u16string& announced) {
  FUZZ_CHECK(SUCCEEDED(converter.Convert(output.mimeType, output.profile)));
  const int64_t announcedSize = converter.GetSize();
  const std::string served = Serve(converter);
  FUZZ_CHECK(announcedSize == static_cast<int64_t>(served.size()));
  int32_t fittedWidth = 0, fittedHeight = 0;
  converter.FitToProfile(output.profile, &fittedWidth, &fittedHeight);
  const uint32_t format = static_cast<uint32_t>(CImageConverter::MimeToFormatCode(output.mimeType));
  const auto* servedBytes = reinterpret_cast<const uint8_t*>(served.data());
  std::unique_ptr<TImage> again(CreateImageByData(servedBytes, served.size(), format));
  FUZZ_CHECK(again != nullptr);
  FUZZ_CHECK(again->SetSource(servedBytes, kSourceMemory, served.size(), 0) == S_OK);
  int32_t servedWidth = 0, servedHeight = 0;
  FUZZ_CHECK(SUCCEEDED(again->GetInfo(&servedWidth, &servedHeight)));
  FUZZ_CHECK(servedWidth == fittedWidth && servedHeight == fittedHeight);
  if (output.converted) FUZZ_CHECK(announced == Resolution(servedWidth, servedHeight));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  if (size < 1) return 0;
  const uint8_t choice = data[0];
  const std::string_view bytes = fuzz::Bytes(data + 1, size - 1);
  const unsigned extension = (choice >> 4) % 6;
  const fuzz::ScratchFile* file = &setup.files[extension % 5];
  file->Write(bytes);
  _variant_t source(file->Path());

  CImageConverter converter;
  if (FAILED(converter.Load(source, CImageConverter::LoadModeInspected))) return 0;
  const std::u16string mime = converter.GetMimeType();
  if (extension == 5 && &FileFor(setup, mime) != file) {
    file = &FileFor(setup, mime);
    file->Write(bytes);
    source = file->Path();
    FUZZ_CHECK(converter.Load(source, CImageConverter::LoadModeInspected) == S_OK && converter.GetMimeType() == mime);
  }
  const std::u16string profile = converter.GetProfileName();
  converter.GetColorDepth();
  int32_t width = 0, height = 0;
  FUZZ_CHECK(converter.GetResolution(&width, &height) == S_OK);
  const std::vector<Output> outputs = Outputs(converter);
  if (outputs.empty()) return 0;
  // What the listing promises, read before the decode replaces the inspection.
  std::vector<std::u16string> announced;
  std::vector<bool> needed;
  for (const Output& o : outputs) {
    announced.push_back(AnnouncedResolution(converter, o.format));
    needed.push_back(converter.NeedsConversion(o.mimeType, o.profile));
  }

  const size_t pick = (choice & 0xF) % outputs.size();
  const Output& chosen = outputs[pick];
  if (!needed[pick]) {
    HRESULT hr = E_FAIL;
    try {
      hr = converter.Convert(chosen.mimeType, chosen.profile);
    } catch (_HAULSERV_HTTP_ERROR) {
      // served as it is under a type that is not its own: refused, which is the client's answer
      FUZZ_CHECK(chosen.mimeType != mime);
      return 0;
    }
    if (FAILED(hr)) return 0;
    FUZZ_CHECK(Serve(converter) == bytes);  // the file itself
    return 0;
  }

  if (int64_t{width} * height > kMaxFuzzPixels) {
    // Only a picture the decode limit refuses is worth loading here.
    if (IsDecodeSizeAllowed(width, height)) return 0;
    FUZZ_CHECK(FAILED(converter.Load(source, CImageConverter::LoadModeDecoded)));
    return 0;
  }
  // Every converted form the listing offers comes out of the decode at the size it
  // announced; a picture the decode refuses must not have been offered one.
  FUZZ_CHECK(SUCCEEDED(converter.Load(source, CImageConverter::LoadModeDecoded)));
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (needed[i]) CheckConverted(converter, outputs[i], announced[i]);
  }
  return 0;
}
