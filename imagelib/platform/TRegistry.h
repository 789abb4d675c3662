// One open registry key under HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER or HKEY_CLASSES_ROOT,
// remembering whether it was opened for reading or for writing.
//
// Texts handed back (GetString, EnumSubKey) live in the object until its next call of the
// same operation; an object belongs to one thread at a time.
#pragma once

#include <optional>
#include <string>

#include "compat/base/types.h"
#include "compat/registry/registry.h"

class TRegistry {
 public:
  enum : DWORD {
    kModeRead = 0x01,
    kModeWrite = 0x02,
    kRootLocalMachine = 0x10,
    kRootCurrentUser = 0x20,
    kRootClassesRoot = 0x40,
  };

  TRegistry();
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;
  virtual ~TRegistry();

  // A null path makes the root itself the key, and no path is kept. Neither sets the mode.
  bool Open(HKEY root, const char16_t* path, REGSAM access);
  bool Create(HKEY root, const char16_t* path, REGSAM access);

  HRESULT OpenLocalMachine(const char16_t* path);
  HRESULT CreateLocalMachine(const char16_t* path);
  HRESULT OpenCurrentUser(const char16_t* path);
  HRESULT CreateCurrentUser(const char16_t* path);
  HRESULT OpenClassesRoot(const char16_t* path);
  HRESULT CreateClassesRoot(const char16_t* path);
  HRESULT Close();

  HKEY GetKey() const { return m_key; }
  // Null when no path is kept.
  const char16_t* GetPath() const { return m_path ? m_path->c_str() : nullptr; }
  DWORD GetMode() const { return m_mode; }

  // Reads need a key opened for reading; without one they give their default.
  bool QueryValue(const char16_t* name, DWORD* type, DWORD* size, BYTE* data);
  DWORD GetDWORD(const char16_t* name);
  int32_t GetInt(const char16_t* name);
  bool GetBool(const char16_t* name);
  // The value read as text (at most 512 bytes), or null.
  const char16_t* GetString(const char16_t* name);
  void ResetEnum();
  // The next sub-key name, or null when there are no more.
  const char16_t* EnumSubKey();

  // Writes need a key opened for writing; without one they give false.
  bool SetValue(const char16_t* name, DWORD type, DWORD size, const BYTE* data);
  bool SetBool(const char16_t* name, bool value);
  bool SetDWORD(const char16_t* name, DWORD value);
  bool SetInt(const char16_t* name, int32_t value);
  bool SetString(const char16_t* name, const char16_t* text);
  bool DeleteKey(const char16_t* subKey);
  bool DeleteValue(const char16_t* name);

  // Re-opens path\name from the root, the same way the key was opened.
  HRESULT OpenSubKey(const char16_t* name);
  HRESULT OpenCurrentVersion();
  HRESULT CreateCurrentVersion(const char16_t* name);
  // "HKLM\..." or "HKCU\...", optionally with "\CV" which follows the key's "CurrentVersion".
  HRESULT OpenPath(const char16_t* text);
  HRESULT CreatePath(const char16_t* text, const char16_t* name);

 private:
  bool Attach(HKEY root, const char16_t* path, REGSAM access, bool create);
  bool CloseKey();
  HRESULT OpenAs(DWORD mode, const char16_t* path);
  HRESULT FollowPath(const char16_t* text, bool create, const char16_t* name);

  HKEY m_key;
  DWORD m_mode;
  std::optional<std::u16string> m_path;
  DWORD m_enumIndex;
  bool m_ownsKey;
  std::u16string m_stringResult;
  std::u16string m_enumResult;
};
