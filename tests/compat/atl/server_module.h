// What the test server library serves.
#pragma once

#include "compat/com/unknown.h"

namespace atltest {

inline constexpr CLSID CLSID_Thing = compat::MakeGuid("{5A6B7C8D-9E0F-4A1B-8C2D-3E4F5A6B7C8D}");
inline constexpr CLSID CLSID_Other = compat::MakeGuid("{6B7C8D9E-0F1A-4B2C-9D3E-4F5A6B7C8D9E}");

struct IThing : IUnknown {
  static constexpr IID kIid = compat::MakeGuid("{8D9E0F1A-2B3C-4D4E-9F5A-6B7C8D9E0F1A}");
  // The lock count of the server library's own module object.
  virtual LONG ModuleLocks() = 0;
};

}  // namespace atltest
