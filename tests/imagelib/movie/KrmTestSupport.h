// Videos for the stand-in media-object library and the record it keeps of its callers.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compat/base/utf.h"
#include "compat/kernel/kernel.h"
#include "imagelib/movie/KorrimaMediaObject.h"
#include "imagelib/movie/TImageKorrimaImp.h"
#include "imagelib/movie/TImageKorrimaImpNull.h"
#include "tests/imagelib/core/TempDir.h"
#include "tests/imagelib/movie/fake/KrmFake.h"

// A video for the stand-in: its settings as key=value lines (see KrmFake.h).
inline std::u16string WriteMovie(const TempDir& dir, const std::string& name, const std::string& settings) {
  const std::string text = "KRMFAKE\n" + settings + "\n";
  return dir.Write(name, std::vector<uint8_t>(text.begin(), text.end()));
}

inline std::string Utf8(const std::u16string& text) { return compat::Utf16ToUtf8Lossy(text); }

// The record of the library the process has loaded; all zero when none is loaded.
inline KrmFakeState FakeState() {
  KrmFakeState state{};
  HMODULE module = GetModuleHandleW(kKorrimaLibraryName);
  if (!module) return state;
  auto get = reinterpret_cast<KrmFakeGetStateFn>(GetProcAddress(module, "KrmFakeGetState"));
  if (get) get(&state);
  return state;
}

inline bool LibraryLoaded() { return GetModuleHandleW(kKorrimaLibraryName) != nullptr; }

// The colour the stand-in gives frame n, as B, G, R.
struct FrameColour {
  uint8_t b, g, r;
};
inline FrameColour ColourOfFrame(uint64_t frame) {
  return {static_cast<uint8_t>(frame), static_cast<uint8_t>(frame >> 8),
          static_cast<uint8_t>(0x80 | ((frame >> 16) & 0x7F))};
}

// 105, 100, ... 30 for the version adapters, 0 for the null adapter, -1 for anything else.
inline int AdapterId(_TImageKorrimaIF* adapter) {
  if (dynamic_cast<_TImageKorrimaImpNull*>(adapter)) return 0;
  if (dynamic_cast<_TImageKorrimaImp105*>(adapter)) return 105;
  if (dynamic_cast<_TImageKorrimaImp100*>(adapter)) return 100;
  if (dynamic_cast<_TImageKorrimaImp95*>(adapter)) return 95;
  if (dynamic_cast<_TImageKorrimaImp90*>(adapter)) return 90;
  if (dynamic_cast<_TImageKorrimaImp80*>(adapter)) return 80;
  if (dynamic_cast<_TImageKorrimaImp70*>(adapter)) return 70;
  if (dynamic_cast<_TImageKorrimaImp60*>(adapter)) return 60;
  if (dynamic_cast<_TImageKorrimaImp55*>(adapter)) return 55;
  if (dynamic_cast<_TImageKorrimaImp50*>(adapter)) return 50;
  if (dynamic_cast<_TImageKorrimaImp40*>(adapter)) return 40;
  if (dynamic_cast<_TImageKorrimaImp30*>(adapter)) return 30;
  return -1;
}

// Where the builds of the stand-in are: KRM_FAKE_ROOT/<label>/KRMMediaObject.dll.
inline std::string FakeBuildFolder(const std::string& label) { return std::string(KRM_FAKE_ROOT) + "/" + label; }
