// The source side of TImage: where the encoded bytes are, how they are obtained for the
// format calls, and saving through a format object.
#include <limits>
#include <memory>

#include "compat/base/hresult.h"
#include "compat/kernel/kernel.h"
#include "compat/version/version.h"
#include "imagelib/core/HeaderBytes.h"
#include "imagelib/core/SectionText.h"
#include "imagelib/core/TImage.h"
#include "imagelib/core/TImageShortage.h"
#include "imagelib/core/TStreamFile.h"
#include "imagelib/platform/ResourceInstance.h"
#include "imagelib/platform/TFileMapping.h"

namespace {

constexpr uintptr_t kMaxResourceId = 0xFFFF;

uintptr_t SourceValue(const void* source) { return reinterpret_cast<uintptr_t>(source); }

// Tells a resource id passed in the pointer argument from an address: 1 to 0xFFFF count as ids, so
// 0x65 is id 101, while null is neither.
bool IsIdValue(const void* source) {
  const uintptr_t v = SourceValue(source);
  return v >= 1 && v <= kMaxResourceId;
}

}  // namespace

bool FileExists(const char16_t* path) { return path && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

// Only records where the encoded bytes are; WalkSource fetches them later. A memory block is kept
// by address and not copied, so it must outlive the loads made from it. Position, length and id
// are reset on every call, the type is stored only on success.
HRESULT TImage::SetSource(const void* source, DWORD type, size_t a, uint64_t b) {
  m_sourcePosition = 0;
  m_sourceLength = 0;
  m_resourceId = 0;

  FileSectionParts section;
  const char16_t* path = nullptr;
  if ((type & kSourceKindMask) == kSourceFile) {
    if (!source) return E_FAIL;
    if (!IsIdValue(source)) {
      path = static_cast<const char16_t*>(source);
      switch (ParseFileSectionText(path, &section)) {
        case SectionText::kNone:
          break;
        case SectionText::kMalformed:
          return E_INVALIDARG;
        case SectionText::kSection:
          // The pointer reaches into `section`, which is declared at function level so that it
          // lives until SetName has copied the text. "a.dat,4096,500" becomes offset 4096 and
          // length 500 of a.dat.
          path = section.path.c_str();
          type = kSourceFileSection;
          b = section.offset;
          a = section.length;
          break;
      }
    }
  } else if ((type & kSourceKindMask) == kSourceFileSection) {
    if (!source) return E_FAIL;
    if (IsIdValue(source)) return E_INVALIDARG;
    path = static_cast<const char16_t*>(source);
  }

  HRESULT hr;
  switch (type & kSourceKindMask) {
    case kSourceFile:
      // No path here means the value was a small integer. It is taken as a resource id: the kind
      // changes, the bits outside the kind mask stay.
      if (!path) {
        m_resourceId = static_cast<uint16_t>(SourceValue(source));
        type = kSourceResource | (type & ~kSourceKindMask);
        hr = SetName(u"");
      } else {
        if (!FileExists(path)) return E_INVALIDARG;
        hr = SetName(path);
      }
      break;
    case kSourceResource:
      if (IsIdValue(source)) {
        m_resourceId = static_cast<uint16_t>(SourceValue(source));
        hr = SetName(u"");
      } else {
        if (!source) return E_FAIL;
        hr = SetName(static_cast<const char16_t*>(source));
      }
      break;
    case kSourceMemory:
      // A block the format calls cannot read is refused here rather than at the decoder.
      if (!source) return E_INVALIDARG;
      m_sourcePosition = SourceValue(source);
      m_sourceLength = a;
      hr = SetName(u"");
      break;
    case kSourceFileSection:
      if (b > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return E_INVALIDARG;
      if (!FileExists(path)) return E_INVALIDARG;
      m_sourcePosition = b;
      m_sourceLength = a;
      hr = SetName(path);
      break;
    default:
      return E_INVALIDARG;
  }
  if (SUCCEEDED(hr)) m_sourceType = type;
  return hr;
}

// The scaled decode reads its target size through width and height, so both must be non-null
// there; the info call hands them on as outputs, and the plain decode ignores them.
HRESULT TImage::FormatCall(Call call, const void* bytes, size_t size, int32_t* width, int32_t* height,
                           int32_t argument) {
  switch (call) {
    case Call::kInfo:
      return ReadInfo(bytes, size, width, height, nullptr);
    case Call::kDecode:
      return Decode(bytes, size, argument, nullptr);
    case Call::kDecodeScaled:
      return DecodeScaled(*width, *height, bytes, size, false);
  }
  return E_INVALIDARG;
}

// Fetches the bytes in the way the source kind needs and runs one format call on them. A mapped
// view is gone once this returns, so a format must not keep pointers into its input. The initial
// E_INVALIDARG is what the caller gets whenever no bytes could be obtained.
HRESULT TImage::WalkSource(Call call, int32_t* width, int32_t* height, int32_t argument) {
  HRESULT hr = E_INVALIDARG;
  const DWORD kind = m_sourceType & kSourceKindMask;

  if (kind == kSourceMemory) {
    hr = FormatCall(call, reinterpret_cast<const void*>(static_cast<uintptr_t>(m_sourcePosition)),
                    static_cast<size_t>(m_sourceLength), width, height, argument);
    return hr;
  }

  if (kind == kSourceResource) {
    HMODULE module = GetResourceInstance();
    // The id goes first, because SetSource leaves the name empty when it stores one.
    const char16_t* name = m_resourceId ? MAKEINTRESOURCEW(m_resourceId) : GetName();
    if (HRSRC found = FindResourceW(module, name, GetResourceType())) {
      HGLOBAL loaded = LoadResource(module, found);
      const void* bytes = loaded ? LockResource(loaded) : nullptr;
      const DWORD size = SizeofResource(module, found);
      if (bytes && size) hr = FormatCall(call, bytes, size, width, height, argument);
    }
    return hr;
  }

  if (kind == kSourceFile || kind == kSourceFileSection) {
    // A header read costs the header, not the file.
    HeaderBytes header;
    // If the header cannot be read this way, the info call goes on to the mapping below, like a
    // decode.
    if (call == Call::kInfo &&
        ReadHeaderBytes(GetName(), kind == kSourceFileSection ? m_sourcePosition : 0,
                        kind == kSourceFileSection ? m_sourceLength : 0, GetFormatId(), &header)) {
      return FormatCall(call, header.data.get(), header.size, width, height, argument);
    }
    TFileMapping mapping;
    if (!mapping.Open(GetName(), 1, 0)) return hr;
    const uint64_t fileSize = mapping.GetFileSize();
    const uint64_t offset = kind == kSourceFileSection ? m_sourcePosition : 0;
    // Nothing can be read at or past the end of the file.
    if (offset >= fileSize) return hr;
    uint64_t length = kind == kSourceFileSection ? m_sourceLength : 0;
    // Length 0 means up to the end, and a longer one is cut: offset 900 and length 500 in a file
    // of 1000 bytes give 100. The comparison subtracts because offset + length could wrap; the
    // check above keeps the difference positive.
    if (length == 0 || length > fileSize - offset) length = fileSize - offset;
    if (length > std::numeric_limits<uint32_t>::max()) return hr;
    const void* view = mapping.MapView(offset, static_cast<uint32_t>(length));
    if (!view && GetLastError() == ERROR_NOT_ENOUGH_MEMORY) TImageShortage::Note();
    if (!view) return hr;
    // The view may offer fewer bytes than asked for, and the format must be told the smaller
    // number.
    const uint64_t available = mapping.GetAvailable();
    if (available < length) length = available;
    hr = FormatCall(call, view, static_cast<size_t>(length), width, height, argument);
    // Asked after the format call, since the cut can happen while the decoder is reading, and
    // before the view is released. A decode that reported success still loses its bitmap.
    if (mapping.IsViewCut()) {
      // The file was cut short under the read: what came of it is not the file's picture.
      if (call != Call::kInfo) ReleaseBitmap();
      hr = E_FAIL;
    }
    mapping.UnmapView();
    mapping.Close();
  }
  return hr;
}

// The locals let a caller pass null for either size. Both outputs are written on failure too, as 0
// unless the format stored something.
HRESULT TImage::GetInfo(int32_t* width, int32_t* height) {
  int32_t w = 0, h = 0;
  const HRESULT hr = WalkSource(Call::kInfo, &w, &h, 0);
  if (width) *width = w;
  if (height) *height = h;
  return hr;
}

HRESULT TImage::Load(int32_t argument) {
  const HRESULT hr = WalkSource(Call::kDecode, nullptr, nullptr, argument);
  // A failed decode is left alone; after a successful one the alpha bytes are turned into the
  // inverted form the flag promises.
  if (SUCCEEDED(hr) && IsInvertedAlpha()) FlipAlpha();
  return hr;
}

HRESULT TImage::LoadScaled(int32_t width, int32_t height) {
  // The parameters' addresses carry the wanted size in; WalkSource takes pointers because the info
  // call writes through them.
  const HRESULT hr = WalkSource(Call::kDecodeScaled, &width, &height, 0);
  if ((m_sourceType & kSourceKindMask) == kSourceMemory) return hr;
  if (SUCCEEDED(hr) && IsInvertedAlpha()) FlipAlpha();
  return hr;
}

// Encoders see straight alpha; the stored form comes back however the encoder leaves.
class TImage::AlphaForEncoder {
 public:
  // The pointer is set only for an inverted image, so the destructor flips exactly when the
  // constructor did, even if the flag changes in between.
  explicit AlphaForEncoder(TImage* image) : image_(image->IsInvertedAlpha() ? image : nullptr) {
    if (image_) image_->FlipAlpha();
  }
  ~AlphaForEncoder() {
    if (image_) image_->FlipAlpha();
  }

 private:
  TImage* image_;
};

HRESULT TImage::SaveToStream(TImage* format, TStream* stream, bool deleteFormat) {
  // Taken before the checks, so that deleteFormat also frees the format on the early returns.
  std::unique_ptr<TImage> owned(deleteFormat ? format : nullptr);
  if (!format || !stream || IsDeviceBitmap()) return E_INVALIDARG;
  AlphaForEncoder straight(this);
  return format->EncodeStream(this, stream);
}

HRESULT TImage::SaveAs(TImage* format, const char16_t* path, bool deleteFormat) {
  std::unique_ptr<TImage> owned(deleteFormat ? format : nullptr);
  if (!format || !path || IsDeviceBitmap()) return E_INVALIDARG;
  TStreamFile file;
  if (!file.Open(path, 2)) return E_INVALIDARG;
  // Created after the file is open, so a failed open leaves the pixels untouched. It lives to the
  // end of the function and thus covers the second attempt through EncodeFile as well.
  AlphaForEncoder straight(this);
  HRESULT hr = format->EncodeStream(this, &file);
  // Closed first because EncodeFile gets the path and not this stream. Only E_NOTIMPL leads there;
  // any other failure is returned as it is.
  file.Close();
  if (hr == E_NOTIMPL) hr = format->EncodeFile(this, path);
  return hr;
}
