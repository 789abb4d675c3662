// The process-wide owner of the outside media-object library: finds it on the library
// search, reads its version once, picks the adapter class for that version, loads it at the
// first request for a media object and makes the media objects.
#pragma once

#include <cstdint>
#include <vector>

#include "compat/kernel/kernel.h"
#include "imagelib/movie/KorrimaMediaObject.h"
#include "imagelib/platform/TCriticalSection.h"
#include "imagelib/platform/TMutex.h"
#include "imagelib/platform/TWideString.h"

class _TImageKorrimaIF;

class TKorrimaMediaObjectManager {
 public:
  // Made on the first call and destroyed at unload.
  static TKorrimaMediaObjectManager& Instance();

  TKorrimaMediaObjectManager(const TKorrimaMediaObjectManager&) = delete;
  TKorrimaMediaObjectManager& operator=(const TKorrimaMediaObjectManager&) = delete;
  // Frees the library, unless a media object is still alive: its code must stay mapped
  // for that object's release.
  virtual ~TKorrimaMediaObjectManager();

  // The library's major version: 0 when none of version 3 or later was found. The search
  // and the version reading happen on the first call only.
  int32_t GetVersion();
  uint32_t GetMinorVersion();
  // The full path found; empty unless a usable library was found.
  TWideString GetLibraryPath();

  // A new adapter for the library's version, owned by the caller.
  _TImageKorrimaIF* CreateAdapter();
  static _TImageKorrimaIF* CreateAdapterForVersion(int32_t major, uint32_t minor);

  // Loads the library once; a failed load is not tried again.
  void LoadModule();
  // A new media object for the file, or null; the library's code goes to *result.
  KorrimaMediaObject* CreateMediaObject(const char16_t* path, uint32_t* result);
  // Every object CreateMediaObject made is released here, once.
  static void ReleaseMediaObject(KorrimaMediaObject* object);
  static long GetLiveMediaObjectCount();

  bool QueryA(uint32_t value);
  bool QueryB();

 private:
  explicit TKorrimaMediaObjectManager(int32_t value) : m_value(value) {}

  struct Entry {
    TWideString name;
    int32_t value;
  };

  [[maybe_unused]] int32_t m_value;  // kept as given; nothing reads it
  std::vector<Entry> m_entries;  // nothing adds to it
  TMutex m_mediaMutex;
  TCriticalSection m_adapterLock;
  HMODULE m_module = nullptr;
  int32_t m_major = -1;
  uint32_t m_minor = 0;
  FARPROC m_creator = nullptr;
  TWideString m_path;
  bool m_loaded = false;
};
