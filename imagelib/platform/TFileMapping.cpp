/*
 * Opens a file or a block of memory as a mapping and hands out pointers into one aligned view of
 * it. Open and CreateAnonymous first close what was there, so an object can be reused. MapView
 * computes the view, keeps or replaces the current one and records where its pointer lies, which
 * GetAvailable and GetPosition then read. A pointer lasts until a MapView call that needs a
 * different view, or until UnmapView, Close or destruction.
 */
#include "imagelib/platform/TFileMapping.h"

#include "compat/kernel/kernel.h"

namespace {

// Marks that no view is recorded. As a length it has its upper 32 bits set, so it cannot match a
// real view length.
constexpr ULONGLONG kNoView = 0xFFFFFFFFFFFFFFFFull;

DWORD ReadGranularity() {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  // MapView divides by this value, so a zero is replaced by 64 KiB.
  return info.dwAllocationGranularity != 0 ? info.dwAllocationGranularity : 0x10000;
}

}  // namespace

DWORD TFileMapping::GetGranularity() {
  // Read once; the guarded static lets any thread construct the first mapping.
  static const DWORD granularity = ReadGranularity();
  return granularity;
}

TFileMapping::TFileMapping()
    : m_mapping(nullptr),
      m_viewBase(nullptr),
      m_fileSize(0),
      m_readOnly(FALSE),
      m_offsetInView(0),
      m_viewOffset(kNoView),
      m_viewLength(kNoView) {
  GetGranularity();
}

// A constructor cannot return Open's result; check IsOpen afterwards.
TFileMapping::TFileMapping(const char16_t* path, BOOL readOnly, DWORD size) : TFileMapping() {
  Open(path, readOnly, size);
}

TFileMapping::TFileMapping(DWORD size, const char16_t* name) : TFileMapping() { CreateAnonymous(size, name); }

TFileMapping::~TFileMapping() { Close(); }

bool TFileMapping::Open(const char16_t* path, BOOL readOnly, DWORD size) {
  Close();
  HANDLE file = INVALID_HANDLE_VALUE;
  bool ro = false;
  DWORD attributes = path != nullptr ? GetFileAttributesW(path) : INVALID_FILE_ATTRIBUTES;
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    ro = (attributes & FILE_ATTRIBUTE_READONLY) != 0 || readOnly == 1;
    file = CreateFileW(path, ro ? GENERIC_READ : (GENERIC_READ | GENERIC_WRITE),
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
  } else {
    if (size == 0 || path == nullptr) return false;
    // CREATE_NEW fails if the file has appeared since the attribute check, so a file made by
    // someone else is not taken over and deleted on close.
    file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  }
  if (file == INVALID_HANDLE_VALUE) return false;

  m_mapping = CreateFileMappingW(file, nullptr, ro ? PAGE_READONLY : PAGE_READWRITE, 0, size, nullptr);
  // A given size becomes the limit for views even when the file is longer: 4096 on a larger file
  // ends them at 4096.
  if (size != 0) {
    m_fileSize = size;
  } else {
    LARGE_INTEGER s;
    m_fileSize = GetFileSizeEx(file, &s) ? static_cast<ULONGLONG>(s.QuadPart) : 0;
  }
  CloseHandle(file);  // the mapping keeps the file open
  if (m_mapping == nullptr) {
    // Also clears the m_fileSize set above, so a failed open leaves a closed object.
    Close();
    return false;
  }
  m_fileName = path;
  m_readOnly = ro ? TRUE : FALSE;
  return true;
}

bool TFileMapping::CreateAnonymous(DWORD size, const char16_t* name) {
  Close();
  m_mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name);
  if (m_mapping == nullptr) return false;
  m_fileSize = size;
  return true;
}

BYTE* TFileMapping::MapView(ULONGLONG offset, DWORD length) {
  if (m_mapping == nullptr) return nullptr;
  const ULONGLONG size = m_fileSize;
  const ULONGLONG g = GetGranularity();
  ULONGLONG viewStart = 0, viewLength = 0;
  DWORD offsetInView = 0;
  if (offset != 0 || length != 0) {
    if (offset > size) return nullptr;
    ULONGLONG want = length != 0 ? length : size - offset;
    // With 64 KiB steps and a size of 200000, offset 70000 and length 1000 give viewStart 65536,
    // offsetInView 4464, and an end of 5464 that rounds up to a view of 65536 bytes.
    viewStart = offset - offset % g;
    if (viewStart == size && size > 0) viewStart -= g;  // an offset at the very end still gets a view
    // In that end case, with size and offset both 131072, viewStart is 65536 and offsetInView
    // 65536: the pointer lies just past the last byte and GetAvailable gives 0.
    offsetInView = static_cast<DWORD>(offset - viewStart);
    ULONGLONG end = offsetInView + want;
    viewLength = (end + g - 1) / g * g;
    // At offset 199000 the view starts at 196608, and its 65536 bytes are clipped to the 3392 that
    // remain.
    if (viewStart + viewLength > size) viewLength = size - viewStart;
    if (viewLength > 0xFFFFFFFFull) return nullptr;  // no view that large
    if (viewLength == 0) return nullptr;             // an empty mapping has no bytes to show
  } else if (size > 0xFFFFFFFFull) {
    return nullptr;
  }

  // A whole-file request has viewLength 0 here while m_viewLength holds the real size, so it maps
  // anew and earlier pointers end.
  bool reuse = m_viewBase != nullptr && m_viewOffset == viewStart && (m_viewLength >> 32) == 0 &&
               m_viewLength == viewLength;
  if (!reuse) {
    UnmapView();
    void* base = MapViewOfFile(m_mapping, m_readOnly ? FILE_MAP_READ : FILE_MAP_ALL_ACCESS,
                                     static_cast<DWORD>(viewStart >> 32), static_cast<DWORD>(viewStart),
                                     static_cast<SIZE_T>(viewLength));
    if (base == nullptr) return nullptr;
    m_viewBase = static_cast<BYTE*>(base);
  }
  m_viewOffset = viewStart;
  // MapViewOfFile takes a length of 0 as up to the end; the real size is stored for GetAvailable.
  m_viewLength = viewLength != 0 ? viewLength : size;
  m_offsetInView = offsetInView;
  return m_viewBase + offsetInView;
}

void TFileMapping::UnmapView() {
  if (m_viewBase != nullptr) UnmapViewOfFile(m_viewBase);
  // The offset and length fields keep their old values; the null base tells MapView and the
  // getters to disregard them.
  m_viewBase = nullptr;
}

void TFileMapping::Close() {
  UnmapView();
  if (m_mapping != nullptr) CloseHandle(m_mapping);
  m_mapping = nullptr;
  m_fileName = u"";
  m_fileSize = 0;
  m_readOnly = FALSE;
  m_offsetInView = 0;
  m_viewOffset = kNoView;
  m_viewLength = kNoView;
}

DWORD TFileMapping::GetAvailable() const {
  if (m_mapping == nullptr || m_viewBase == nullptr) return 0;
  // Runs to the end of the view, not of the request: offset 70000 in the 65536-byte view at 65536
  // gives 61072.
  return static_cast<DWORD>(m_viewLength) - m_offsetInView;
}

ULONGLONG TFileMapping::GetPosition() const {
  if (m_mapping == nullptr || m_viewBase == nullptr) return 0;
  return m_viewOffset + m_offsetInView;
}

bool TFileMapping::IsViewCut() const {
  return m_mapping != nullptr && m_viewBase != nullptr && IsViewOfFileCut(m_viewBase) != FALSE;
}
