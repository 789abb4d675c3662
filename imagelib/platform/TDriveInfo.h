// One drive root: its free and total space and its kind. This system has one drive, the
// root "/", which holds every absolute path; so a path is cut to "/" as a drive letter path
// is cut to its letter and colon.
#pragma once

#include <string>

#include "compat/base/types.h"

class TDriveInfo {
 public:
  // Kinds, plus kMemoryCard when the card's marker file is on a drive under 1 GiB.
  static constexpr uint32_t kUnknown = 0;
  static constexpr uint32_t kFixed = 1;
  static constexpr uint32_t kRemovable = 2;
  static constexpr uint32_t kCdRom = 3;
  static constexpr uint32_t kRemote = 4;
  static constexpr uint32_t kNoRootDirectory = 5;
  static constexpr uint32_t kMemoryCard = 0x10000000;

  explicit TDriveInfo(const char16_t* path);
  ~TDriveInfo() = default;

  const char16_t* GetRoot() const { return m_root.c_str(); }
  // In KiB; 0xFFFFFFFF for more than that.
  uint32_t GetFreeKB() const { return m_freeKB; }
  uint32_t GetTotalKB() const { return m_totalKB; }
  uint32_t GetKind() const { return m_kind; }

 private:
  void QuerySpace();
  void QueryKind();

  std::u16string m_root;
  uint32_t m_freeKB = 0;
  uint32_t m_totalKB = 0;
  uint32_t m_kind = kUnknown;
};
