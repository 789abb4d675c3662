/*
 * Turns bytes, a file name or a file section into a format id, and the id into a new object made
 * by the matching prototype. The prototypes sit in one process-wide vector, so their order settles
 * which class wins when several would match. CreateImageForFile tries the path as section text
 * first, then the extension, and then checks either the content or the file size. LoadImageFile
 * builds on it by setting the source and decoding.
 */
#include "imagelib/core/ImageFormatRegistry.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string_view>

#include "compat/base/hresult.h"
#include "compat/base/text.h"
#include "compat/kernel/kernel.h"
#include "compat/shell/path.h"
#include "imagelib/core/HeaderBytes.h"
#include "imagelib/core/SectionText.h"
#include "imagelib/core/TImage.h"
#include "imagelib/platform/TFileMapping.h"

namespace {

// Leaves the list empty, so the Registry destructor running after an explicit clear deletes
// nothing twice.
void DeleteAll(std::vector<TImage*>& list) {
  for (TImage* prototype : list) delete prototype;
  list.clear();
  list.shrink_to_fit();
}

struct Registry {
  std::vector<TImage*> prototypes;
  ~Registry() { DeleteAll(prototypes); }
};

// The local static is built on the first call, so a registration made during another file's static
// initialisation still finds a constructed list.
Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

// Set by any thread at any time and read by every file identification.
std::atomic<bool> g_sniffByContent{false};

constexpr uint64_t kSmallestImageFile = 32;
constexpr DWORD kSniffBytes = 1024;
constexpr DWORD kProbeBytes = 256;
constexpr size_t kMaxExtensionLength = 255;

// One shared bit is enough: mask 0x440 admits PNG (0x40) and JPEG (0x400) but not GIF (0x80).
bool InMask(TImage* prototype, uint32_t mask) { return (static_cast<uint32_t>(prototype->GetFormatId()) & mask) != 0; }

// The prototype that claims the bytes, or null.
TImage* ClaimingPrototype(const void* bytes, size_t size, uint32_t mask) {
  if (!bytes) return nullptr;
  for (TImage* prototype : GetImageFormatRegistry())
    if (InMask(prototype, mask) && prototype->IsSignature(bytes, size)) return prototype;
  return nullptr;
}

// Formats whose signature test reads only the bytes ReadSignatureBytes reads, wherever the
// section ends.
bool ReadsOnlyItsHeader(uint32_t id) {
  return id == kImageFormatJPEG || id == kImageFormatTIFF || id == kImageFormatPNG || id == kImageFormatGIF ||
         id == kImageFormatBMP;
}

// DetectFormatByData over `length` bytes of the file from `offset` (0: the rest of it);
// 0 when the file or the section cannot be had. Only what the signature tests look at is
// read; any other format is shown the section's first kSignaturePrefix bytes.
uint32_t DetectInSection(const char16_t* path, uint64_t offset, uint32_t length, uint32_t mask) {
  HeaderBytes section;
  size_t prefix = 0;
  if (!ReadSignatureBytes(path, offset, length, &section, &prefix)) return 0;
  for (TImage* prototype : GetImageFormatRegistry()) {
    const uint32_t id = static_cast<uint32_t>(prototype->GetFormatId());
    // The buffer is section.size long but zero wherever nothing was read. A format outside the
    // five is given only the prefix really read, so its test cannot take the zero filler for file
    // content.
    if (InMask(prototype, mask) && prototype->IsSignature(section.data.get(), ReadsOnlyItsHeader(id) ? section.size : prefix))
      return id;
  }
  return 0;
}

struct ScopedHandle {
  HANDLE handle;
  ~ScopedHandle() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

bool IsMissingError(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

}  // namespace

std::vector<TImage*>& GetImageFormatRegistry() { return TheRegistry().prototypes; }

void DestroyImageFormatPrototypes() { DeleteAll(GetImageFormatRegistry()); }

int RegisterImageFormat(TImage* prototype) {
  std::vector<TImage*>& list = GetImageFormatRegistry();
  if (prototype) {
    // When CreateInstance gives null nothing is added, and the count returned is unchanged.
    if (TImage* made = prototype->CreateInstance()) list.push_back(made);
  }
  return static_cast<int>(list.size());
}

TImage* GetImageFormat(int index) {
  std::vector<TImage*>& list = GetImageFormatRegistry();
  return index >= 0 && static_cast<size_t>(index) < list.size() ? list[index] : nullptr;
}

int GetImageFormatCount() { return static_cast<int>(GetImageFormatRegistry().size()); }

void UnregisterImageFormat(int index) {
  std::vector<TImage*>& list = GetImageFormatRegistry();
  // Later entries move down by one, so indexes taken earlier go stale: after removing 1 of three,
  // the old 2 is 1.
  if (index >= 0 && static_cast<size_t>(index) < list.size()) list.erase(list.begin() + index);
}

void ClearImageFormats() { DestroyImageFormatPrototypes(); }

int ReplaceImageFormats(TImage* const* prototypes, int count) {
  std::vector<std::unique_ptr<TImage>> copies;
  for (int i = 0; prototypes && i < count; ++i) {
    // Null entries, and prototypes whose CreateInstance gives null, are skipped, so the new list
    // may be shorter than count.
    if (!prototypes[i]) continue;
    if (TImage* made = prototypes[i]->CreateInstance()) copies.emplace_back(made);
  }
  ClearImageFormats();
  std::vector<TImage*>& list = GetImageFormatRegistry();
  for (auto& copy : copies) list.push_back(copy.release());
  return static_cast<int>(list.size());
}

TImage* CreateImageById(uint32_t id) {
  if (id == 0) return nullptr;
  // The whole id must be equal here, unlike in the mask test: 0x440 selects neither PNG nor JPEG.
  for (TImage* prototype : GetImageFormatRegistry())
    if (static_cast<uint32_t>(prototype->GetFormatId()) == id) return prototype->CreateInstance();
  return nullptr;
}

uint32_t DetectFormatByData(const void* bytes, size_t size, uint32_t mask) {
  TImage* prototype = ClaimingPrototype(bytes, size, mask);
  return prototype ? static_cast<uint32_t>(prototype->GetFormatId()) : 0;
}

const char16_t* GetExtensionByData(const void* bytes, size_t size, uint32_t mask) {
  if (!bytes) return u"";
  for (TImage* prototype : GetImageFormatRegistry()) {
    if (!InMask(prototype, mask) || !prototype->IsSignature(bytes, size)) continue;
    // A class that claims the bytes but has no extension is passed over, so the answer may come
    // from a later class than the one DetectFormatByData names.
    if (const char16_t* extension = prototype->GetExtension(0)) return extension;
  }
  return u"";
}

TImage* CreateImageByData(const void* bytes, size_t size, uint32_t mask) {
  return CreateImageById(DetectFormatByData(bytes, size, mask));
}

TImage* CreateImageForFileSection(const char16_t* path, uint64_t offset, uint32_t length, uint32_t mask) {
  if (!path) return nullptr;
  // Detection gives 0 for an unreadable file as for an unknown format, and CreateImageById turns
  // both into null.
  return CreateImageById(DetectInSection(path, offset, length, mask));
}

bool ParseSectionSpec(const char16_t* text, TWideString* path, int64_t* offset, uint32_t* length) {
  FileSectionParts recipe;
  if (ParseFileSectionText(text, &recipe) != SectionText::kSection) return false;
  if (path) *path = recipe.path.c_str();
  if (offset) *offset = static_cast<int64_t>(recipe.offset);
  if (length) *length = recipe.length;
  return true;
}

uint32_t DetectFormatByFileName(const char16_t* path, uint32_t mask, bool sectionAllowed) {
  if (!path) return 0;
  if (sectionAllowed) {
    TWideString file;
    int64_t offset = 0;
    uint32_t length = 0;
    // Once the text parses as a section its bytes decide alone; a 0 is returned without falling
    // back to the extension.
    if (ParseSectionSpec(path, &file, &offset, &length))
      return DetectInSection(file.c_str(), static_cast<uint64_t>(offset), length, mask);
  }
  const DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // Only a missing file goes on to the extension test; another error, such as access denied,
    // gives 0.
    if (!IsMissingError(GetLastError())) return 0;
  } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    return 0;
  }
  const char16_t* extension = PathFindExtensionW(path);
  // PathFindExtensionW points at the terminating null when the name has no extension. Otherwise
  // the text starts at the dot, which counts towards the limit.
  if (!extension || !*extension || compat::WStrLen(extension) > kMaxExtensionLength) return 0;
  for (TImage* prototype : GetImageFormatRegistry())
    if (InMask(prototype, mask) && prototype->IsSupportedExtension(extension))
      return static_cast<uint32_t>(prototype->GetFormatId());
  return 0;
}

TImage* CreateImageForFile(const char16_t* path, uint32_t mask) {
  if (!path) return nullptr;
  TWideString file;
  int64_t offset = 0;
  uint32_t length = 0;
  if (ParseSectionSpec(path, &file, &offset, &length))
    return CreateImageForFileSection(file.c_str(), static_cast<uint64_t>(offset), length, mask);

  uint32_t id = DetectFormatByFileName(path, mask, false);
  // An id of 0 skips both checks, so sniffing can correct a recognised extension but does not
  // rescue an unknown one.
  if (id & 0x0FFFFFFFu) {
    if (g_sniffByContent.load(std::memory_order_relaxed)) {
      TFileMapping mapping;
      if (mapping.Open(path, 1, 0)) {
        const uint64_t fileSize = mapping.GetFileSize();
        // A 300-byte file asks for 300 bytes and a 5000-byte one for 1024. An empty file is not
        // mapped, and the id from its extension stands.
        const DWORD wanted = fileSize < kSniffBytes ? static_cast<DWORD>(fileSize) : kSniffBytes;
        const BYTE* view = wanted ? mapping.MapView(0, wanted) : nullptr;
        if (view) {
          const DWORD size = mapping.GetAvailable() < wanted ? mapping.GetAvailable() : wanted;
          const uint32_t sniffed = DetectFormatByData(view, size, mask);
          // The cut is asked about after the signature tests have read the view, so a result drawn
          // from a cut view is dropped.
          if (sniffed && !mapping.IsViewCut()) id = sniffed;
        }
      }
    } else {
      // Access 0 asks for attributes only, which is enough for the size and does not need read
      // permission on the contents.
      ScopedHandle file{CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr)};
      LARGE_INTEGER size{};
      if (file.handle == INVALID_HANDLE_VALUE || !GetFileSizeEx(file.handle, &size)) return nullptr;
      if (static_cast<uint64_t>(size.QuadPart) < kSmallestImageFile) return nullptr;
    }
  }
  return CreateImageById(id);
}

HRESULT LoadImageFile(const char16_t* path, TImage** image, uint32_t mask) {
  if (!image) return E_FAIL;
  *image = nullptr;
  // Holds the object until Load succeeds, so both failure returns below delete it.
  std::unique_ptr<TImage> made(CreateImageForFile(path, mask));
  if (!made) return E_FAIL;
  if (FAILED(made->SetSource(path, kSourceFile, static_cast<size_t>(-1), 0))) return E_FAIL;
  if (FAILED(made->Load(0))) return E_FAIL;
  *image = made.release();
  return S_OK;
}

uint32_t ProbeMovieFile(const char16_t* path, uint32_t mask) {
  // With this bit absent from the mask, the fallback answer is 0.
  const uint32_t other = mask & kProbeOtherFile;
  if (!path) return other;
  ScopedHandle file{
      CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr)};
  if (file.handle == INVALID_HANDLE_VALUE) return other;
  uint8_t head[kProbeBytes];
  DWORD have = 0;
  // ReadFile may deliver less than asked, so reading goes on until the buffer is full or a read
  // brings nothing.
  while (have < kProbeBytes) {
    DWORD read = 0;
    if (!ReadFile(file.handle, head + have, kProbeBytes - have, &read, nullptr) || read == 0) break;
    have += read;
  }
  if (have < kProbeBytes) return other;
  const auto at = [&](size_t offset, const char* tag) { return std::memcmp(head + offset, tag, 4) == 0; };
  // The offsets fit the plain AVI layout: the avih chunk fills bytes 24 to 87 (8 of header, 56 of
  // data), the first stream list starts at 88, and the handler code in its strh chunk stands at
  // 112. A file with another chunk in between counts as other.
  const bool mjpg = compat::StrEqualsFold(std::string_view(reinterpret_cast<const char*>(head) + 112, 4), "mjpg");
  if (at(0, "RIFF") && at(8, "AVI ") && at(12, "LIST") && at(20, "hdrl") && at(88, "LIST") && at(96, "strl") && mjpg)
    return mask & kProbeMjpegAvi;
  return other;
}

// Relaxed order is enough because the flag publishes no other data; a call that has already loaded
// it keeps the old setting.
void SetSniffByContent(bool on) { g_sniffByContent.store(on, std::memory_order_relaxed); }
