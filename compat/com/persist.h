// Objects that are kept in files.
#pragma once

#include "compat/com/unknown.h"

struct IPersist : IUnknown {
  static constexpr IID kIid = compat::MakeGuid("{0000010C-0000-0000-C000-000000000046}");
  virtual HRESULT GetClassID(CLSID* pClassID) = 0;
};

struct IPersistFile : IPersist {
  static constexpr IID kIid = compat::MakeGuid("{0000010B-0000-0000-C000-000000000046}");
  // S_OK when the object changed since it was last loaded or saved, else S_FALSE.
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT Load(LPCOLESTR pszFileName, DWORD dwMode) = 0;
  // A null name saves to the current file.
  virtual HRESULT Save(LPCOLESTR pszFileName, BOOL fRemember) = 0;
  virtual HRESULT SaveCompleted(LPCOLESTR pszFileName) = 0;
  // The name is allocated with CoTaskMemAlloc.
  virtual HRESULT GetCurFile(LPOLESTR* ppszFileName) = 0;
};

inline constexpr IID IID_IPersist = IPersist::kIid;
inline constexpr IID IID_IPersistFile = IPersistFile::kIid;
