/*
 * Detects the library's version, maps it to an adapter class and creates counted media objects.
 * Detection runs under the recursive adapter lock and fills the path that LoadModule later loads
 * from, so CreateMediaObject asks for the version before it takes the media mutex and loads. Each
 * object handed out raises a process-wide count and its release lowers it; the destructor unmaps
 * the library only at a count of zero.
 */
#include "imagelib/movie/TKorrimaMediaObjectManager.h"

#include <atomic>

#include "imagelib/movie/TImageKorrimaImp.h"
#include "imagelib/movie/TImageKorrimaImpNull.h"
#include "imagelib/platform/FileVersion.h"
#include "imagelib/platform/TSingleLock.h"

namespace {

// Outlives the manager: objects released after its destruction still count down here.
constinit std::atomic<long> g_liveObjects{0};

constexpr DWORD kPathBufferLength = 520;

}  // namespace

TKorrimaMediaObjectManager& TKorrimaMediaObjectManager::Instance() {
  static TKorrimaMediaObjectManager manager(10);
  return manager;
}

TKorrimaMediaObjectManager::~TKorrimaMediaObjectManager() {
  { TSingleLock lock(m_adapterLock); }
  if (m_module && g_liveObjects.load() == 0) FreeLibrary(m_module);
  m_module = nullptr;
  m_creator = nullptr;
  m_entries.clear();
}

int32_t TKorrimaMediaObjectManager::GetVersion() {
  // The adapter lock is recursive, so CreateAdapter may hold it already.
  TSingleLock lock(m_adapterLock);
  if (m_major != -1) return m_major;
  // Replacing the -1 before the search makes each early return below a remembered failure.
  m_major = 0;
  char16_t found[kPathBufferLength] = {};
  const DWORD length = SearchPathW(nullptr, kKorrimaLibraryName, nullptr, kPathBufferLength, found, nullptr);
  // When the buffer is too small, SearchPathW returns the size it needs, so such a length means
  // that no path was copied.
  if (length == 0 || length >= kPathBufferLength) return m_major;
  const TWideString text = GetFileVersionString(found);
  if (text.GetLength() == 0) return m_major;
  const uint32_t high = static_cast<uint32_t>(ParseVersionString(text.c_str()) >> 32);
  if (high > 0x2FFFF) {
    m_path = found;
    m_major = static_cast<int32_t>(high >> 16);
    m_minor = high & 0xFFFF;
  }
  return m_major;
}

uint32_t TKorrimaMediaObjectManager::GetMinorVersion() {
  TSingleLock lock(m_adapterLock);
  GetVersion();
  return m_minor;
}

TWideString TKorrimaMediaObjectManager::GetLibraryPath() {
  TSingleLock lock(m_adapterLock);
  GetVersion();
  return m_path;
}

_TImageKorrimaIF* TKorrimaMediaObjectManager::CreateAdapter() {
  TSingleLock lock(m_adapterLock);
  // Must come before m_minor is read, because the search fills it.
  const int32_t major = GetVersion();
  return CreateAdapterForVersion(major, m_minor);
}

_TImageKorrimaIF* TKorrimaMediaObjectManager::CreateAdapterForVersion(int32_t major, uint32_t minor) {
  // The minor version counts only for majors 5, 9 and from 10 up: 9.4 gets the 90 adapter, 9.5 the
  // 95 one, 8.7 the 80 one and 11.2 the 100 one.
  const bool late = minor >= 5;
  if (major >= 10) return late ? static_cast<_TImageKorrimaIF*>(new _TImageKorrimaImp105) : new _TImageKorrimaImp100;
  switch (major) {
    case 9:
      return late ? static_cast<_TImageKorrimaIF*>(new _TImageKorrimaImp95) : new _TImageKorrimaImp90;
    case 8:
      return new _TImageKorrimaImp80;
    case 7:
      return new _TImageKorrimaImp70;
    case 6:
      return new _TImageKorrimaImp60;
    case 5:
      return late ? static_cast<_TImageKorrimaIF*>(new _TImageKorrimaImp55) : new _TImageKorrimaImp50;
    case 4:
      return new _TImageKorrimaImp40;
    case 3:
      return new _TImageKorrimaImp30;
    default:
      return new _TImageKorrimaImpNull;
  }
}

void TKorrimaMediaObjectManager::LoadModule() {
  if (m_loaded) return;
  m_loaded = true;
  if (m_path.GetLength() == 0) return;
  // The library's own dependencies are looked for beside it first.
  m_module = LoadLibraryExW(m_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!m_module) return;
  m_creator = GetProcAddress(m_module, kKorrimaCreateExport);
  if (!m_creator) {
    // Without the export the module is of no use; m_creator stays null, which is what
    // CreateMediaObject tests.
    FreeLibrary(m_module);
    m_module = nullptr;
  }
}

KorrimaMediaObject* TKorrimaMediaObjectManager::CreateMediaObject(const char16_t* path, uint32_t* result) {
  const int32_t major = GetVersion();
  TSingleLock lock(m_mediaMutex);
  LoadModule();
  KorrimaMediaObject* object = nullptr;
  uint32_t code = kKorrimaNoObject;
  if (major >= 3 && m_creator) {
    // From version 5 the export takes a third argument, so the cast has to match the version
    // found.
    if (major >= 5)
      code = reinterpret_cast<korrima::CreateFn5>(m_creator)(path, &object, 0);
    else
      code = reinterpret_cast<korrima::CreateFn4>(m_creator)(path, &object);
    // A success without an object would pass for an open video with nothing behind it.
    if (code == 0 && !object) code = kKorrimaNoObject;
  }
  // The count follows the object, not the code: an object that came with a failure code is handed
  // out too and needs its release.
  if (object) g_liveObjects.fetch_add(1);
  if (result) *result = code;
  return object;
}

void TKorrimaMediaObjectManager::ReleaseMediaObject(KorrimaMediaObject* object) {
  if (!object) return;
  // The release runs the library's code, so the count drops only afterwards; until then the
  // destructor keeps the module mapped.
  korrima::Slot<korrima::ReleaseFn>(object, 1)(object);
  g_liveObjects.fetch_sub(1);
}

long TKorrimaMediaObjectManager::GetLiveMediaObjectCount() { return g_liveObjects.load(); }

bool TKorrimaMediaObjectManager::QueryA(uint32_t) {
  TSingleLock lock(m_adapterLock);
  return false;
}

bool TKorrimaMediaObjectManager::QueryB() {
  TSingleLock lock(m_adapterLock);
  return false;
}
