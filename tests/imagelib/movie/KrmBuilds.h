// The builds of the stand-in media-object library and what the manager and the adapters
// should make of each. CTest runs the cases once per build, with LD_LIBRARY_PATH naming
// that build's folder and HAULSERV_KRM_BUILD its label; the manager reads the version once
// per process.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "imagelib/movie/TKorrimaMediaObjectManager.h"
#include "tests/imagelib/movie/KrmTestSupport.h"

struct Build {
  const char* label;
  int32_t major;  // as the manager reads it: 0 when unusable
  uint32_t minor;
  int adapter;  // AdapterId; 0 the null adapter
  bool hasExport;
  uint32_t workRecord, formatRecord;
  int outputSlot, subSlotA, subSlotB;  // -1: no sub-objects
  bool clampsFlag, hidesCodes;
};

inline constexpr Build kBuilds[] = {
    {"none", 0, 0, 0, false, 0, 0, 0, 0, 0, false, false},
    {"2_9", 0, 0, 0, true, 0, 0, 0, 0, 0, false, false},
    {"nover", 0, 0, 0, true, 0, 0, 0, 0, 0, false, false},
    {"3_0", 3, 0, 30, true, 172, 136, 23, -1, -1, true, true},
    {"4_0", 4, 0, 40, true, 172, 136, 23, 22, 17, true, false},
    {"5_4", 5, 4, 50, true, 172, 140, 23, 22, 21, false, false},
    {"5_5", 5, 5, 55, true, 212, 144, 23, 22, 21, false, false},
    {"6_0", 6, 0, 60, true, 212, 148, 23, 20, 15, false, false},
    {"7_0", 7, 0, 70, true, 212, 152, 26, 23, 15, false, false},
    {"8_0", 8, 0, 80, true, 276, 152, 26, 23, 15, false, false},
    {"9_0", 9, 0, 90, true, 276, 152, 26, 23, 15, false, false},
    {"9_6", 9, 6, 95, true, 312, 152, 26, 23, 15, false, false},
    {"10_0", 10, 0, 100, true, 312, 152, 26, 23, 15, false, false},
    {"10_5", 10, 5, 105, true, 312, 152, 26, 23, 15, false, false},
    {"12_0", 12, 0, 100, true, 312, 152, 26, 23, 15, false, false},
    {"noexport", 10, 5, 105, false, 312, 152, 26, 23, 15, false, false},
};

inline const Build& ThisBuild() {
  const char* label = std::getenv("HAULSERV_KRM_BUILD");
  const std::string wanted = label ? label : "none";
  for (const Build& b : kBuilds)
    if (wanted == b.label) return b;
  ADD_FAILURE() << "unknown build " << wanted;
  return kBuilds[0];
}

inline bool Opens(const Build& b) { return b.major >= 3 && b.hasExport; }

using Adapter = std::unique_ptr<_TImageKorrimaIF>;

inline Adapter NewAdapter() { return Adapter(TKorrimaMediaObjectManager::Instance().CreateAdapter()); }

inline uint32_t Code(const Build& b, uint32_t libraryCode) { return b.hidesCodes ? kKorrimaNoObject : libraryCode; }

