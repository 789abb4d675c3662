/*
 * Answers what LPCM forms a WAV file can be served in, describes them, and creates the transcoder
 * for one. Calls that take a source pass it through ServableWav, which inspects the file again
 * each time, so no result is cached between calls. Calls that also take a format then ask
 * FormatMatches whether it is the one form that file has. A file is never resampled or remixed:
 * its own rate and channel count decide the MIME type. The configuration text is the only state
 * kept.
 */
#include "host/transcode/TranscodeHost.h"

#include <algorithm>
#include <vector>

#include "compat/base/text.h"
#include "host/common/ComText.h"
#include "host/components/MediaFormat.h"
#include "host/components/NameValue.h"
#include "host/transcode/LpcmStream.h"
#include "host/transcode/LpcmTranscoder.h"

namespace haulhost {

namespace {

constexpr char16_t kProfile[] = u"LPCM";
// With kChannels, sets the order GetFormats lists: 44100 stereo, 44100 mono, 48000 stereo, 48000
// mono. Offered repeats these values, so a change here must be made there too.
constexpr uint32_t kRates[] = {44100, 48000};
constexpr uint16_t kChannels[] = {2, 1};

bool Offered(uint32_t rate, uint16_t channels) {
  return (rate == 44100 || rate == 48000) && (channels == 1 || channels == 2);
}

HRESULT MakeFormat(uint32_t rate, uint16_t channels, IMediaFormat** format) {
  MediaFormat::Values v;
  v.mimeType = LpcmMimeType(rate, channels);
  v.profile = kProfile;
  // L16 samples are big-endian and WAV samples little-endian, so the bytes sent differ from the
  // file's.
  v.converted = VARIANT_TRUE;
  v.timeSeek = VARIANT_TRUE;
  v.byteRanges = VARIANT_TRUE;
  return MediaFormat::Create(v, format);
}

// A SAFEARRAY of VARIANT holding the objects, or null when one cannot be stored.
template <class T>
HRESULT ToArray(const std::vector<CComPtr<T>>& objects, SAFEARRAY** out) {
  *out = nullptr;
  // An empty list still gives an array, of zero elements, not null.
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(objects.size()));
  if (!array) return E_OUTOFMEMORY;
  for (LONG i = 0; i < static_cast<LONG>(objects.size()); ++i) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UNKNOWN;
    // Borrowed from the list without a new reference, so v must not be cleared.
    v.punkVal = objects[static_cast<size_t>(i)];
    HRESULT hr = SafeArrayPutElement(array, &i, &v);  // takes its own reference
    if (FAILED(hr)) {
      // Also releases the elements stored so far.
      SafeArrayDestroy(array);
      return hr;
    }
  }
  *out = array;
  return S_OK;
}

// "H:MM:SS.mmm", as UPnP writes durations.
std::u16string DurationText(int32_t ms) {
  auto two = [](int64_t v) { return (v < 10 ? u"0" : u"") + compat::ToWide(v); };
  auto three = [](int64_t v) { return (v < 10 ? u"00" : v < 100 ? u"0" : u"") + compat::ToWide(v); };
  // 3725042 ms gives 1, 62 % 60 = 2, 3725 % 60 = 5 and 42, so "1:02:05.042". Hours are neither
  // padded nor wrapped.
  return compat::ToWide(ms / 3600000) + u":" + two(ms / 60000 % 60) + u":" + two(ms / 1000 % 60) + u"." +
         three(ms % 1000);
}

}  // namespace

std::u16string LpcmMimeType(uint32_t rate, uint16_t channels) {
  return u"audio/L16;rate=" + compat::ToWide(rate) + u";channels=" + compat::ToWide(channels);
}

std::optional<WavInfo> ServableWav(const VARIANT& source) {
  if (source.vt != VT_BSTR || !source.bstrVal) return std::nullopt;
  auto info = LpcmStream::Inspect(std::u16string(BstrView(source.bstrVal)));
  if (!info || !Offered(info->sampleRate, info->channels)) return std::nullopt;
  return info;
}

bool FormatMatches(const WavInfo& info, IMediaFormat* format) {
  if (!format) return false;
  CComBSTR mime, profile;
  if (FAILED(format->get_MimeType(&mime)) || FAILED(format->get_ProfileName(&profile))) return false;
  // The MIME type may differ in case, but the profile must be exact.
  return compat::WStrEqualsFold(mime.View(), LpcmMimeType(info.sampleRate, info.channels)) &&
         profile.View() == kProfile;
}

HRESULT TranscodeHost::Configure(BSTR configuration) {
  // Pairs with the lock in configuration(), which copies the text out.
  ObjectLock lock(this);
  configuration_ = std::u16string(BstrView(configuration));
  return S_OK;
}

HRESULT TranscodeHost::GetFormats(SAFEARRAY** formats) {
  if (!formats) return E_POINTER;
  *formats = nullptr;
  std::vector<CComPtr<IMediaFormat>> list;
  for (uint32_t rate : kRates) {
    for (uint16_t channels : kChannels) {
      CComPtr<IMediaFormat> f;
      HRESULT hr = MakeFormat(rate, channels, &f);
      if (FAILED(hr)) return hr;
      list.push_back(f);
    }
  }
  return ToArray(list, formats);
}

HRESULT TranscodeHost::GetSourceFormats(VARIANT source, SAFEARRAY** formats) {
  if (!formats) return E_POINTER;
  *formats = nullptr;
  // A source of another type is an error, while a path that cannot be served gives an empty array.
  if (source.vt != VT_BSTR) return E_INVALIDARG;
  std::vector<CComPtr<IMediaFormat>> list;
  if (auto info = ServableWav(source)) {
    CComPtr<IMediaFormat> f;
    HRESULT hr = MakeFormat(info->sampleRate, info->channels, &f);
    if (FAILED(hr)) return hr;
    list.push_back(f);
  }
  return ToArray(list, formats);
}

HRESULT TranscodeHost::CanTranscode(VARIANT source, IMediaFormat* format, VARIANT_BOOL* can) {
  if (!can) return E_POINTER;
  auto info = ServableWav(source);
  *can = info && FormatMatches(*info, format) ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT TranscodeHost::GetSourceAttributes(VARIANT source, IMediaFormat* format, SAFEARRAY** attributes) {
  if (!attributes) return E_POINTER;
  *attributes = nullptr;
  auto info = ServableWav(source);
  // Success with a null array: there are no attributes to report.
  if (!info || !FormatMatches(*info, format)) return S_OK;
  // Milliseconds, multiplied before dividing to keep the fraction: 1764000 bytes at 176400 per
  // second give 10000. The cap keeps the narrowing to 32 bits in range.
  const int32_t duration =
      static_cast<int32_t>(std::min<uint64_t>(info->dataSize * 1000 / info->byteRate, INT32_MAX));
  const std::pair<const char16_t*, std::u16string> values[] = {
      {u"size", compat::ToWide(static_cast<int64_t>(info->dataSize))},
      {u"duration", DurationText(duration)},
      {u"bitrate", compat::ToWide(info->byteRate)},  // UPnP counts bytes per second
      {u"sampleFrequency", compat::ToWide(info->sampleRate)},
      {u"nrAudioChannels", compat::ToWide(info->channels)},
      {u"bitsPerSample", u"16"},
  };
  std::vector<CComPtr<INameValue>> pairs;
  for (const auto& [name, value] : values) {
    CComPtr<INameValue> pair;
    HRESULT hr = NameValue::Create(name, value, &pair);
    if (FAILED(hr)) return hr;
    pairs.push_back(pair);
  }
  return ToArray(pairs, attributes);
}

HRESULT TranscodeHost::CreateTranscoder(VARIANT source, IMediaFormat* format, ITranscoder** transcoder) {
  if (!transcoder) return E_POINTER;
  *transcoder = nullptr;
  auto info = ServableWav(source);
  if (!info || !FormatMatches(*info, format)) return S_OK;  // no transcoder: the request is refused
  // Neither source nor format is handed over here; the caller gives both to the transcoder's Open.
  return LpcmTranscoder::Create(transcoder);
}

HRESULT RegisterTranscodeHost(ClassRegistrations& registrations) {
  return registrations.Add<TranscodeHost>();
}

}  // namespace haulhost
