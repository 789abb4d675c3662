// The registrar: runs registry scripts against the registry.
//
// A script lists keys under a root key, in braces:
//
//   HKCR
//   {
//     NoRemove CLSID
//     {
//       ForceRemove {C3B9E10B-7035-4B6F-8F2C-99A16E902273} = s 'ZrvStreamhaulServer Class'
//       {
//         InprocServer32 = s '%MODULE%'
//         {
//           val ThreadingModel = s 'Both'
//         }
//       }
//     }
//   }
//
// A key is a name (bare or in single quotes, '' for a quote) with an optional default value
// ("= type 'data'") and an optional block of sub-keys and named values ("val name = type
// 'data'"). Types: s (REG_SZ), d (REG_DWORD, decimal or 0x hexadecimal), b (REG_BINARY, pairs
// of hexadecimal digits). Roots: HKCR, HKCU, HKLM, HKU and their long names. Keywords and
// types are read without regard to case.
//
// Registering creates the keys and sets the values; a ForceRemove key is first deleted with
// everything under it, a Delete key is deleted and nothing more. Unregistering deletes the
// named values, then each key whose sub-keys are all gone, children first; a ForceRemove key
// goes with everything under it, and a NoRemove key stays (its children are still
// unregistered). Keys that do not exist are passed over.
//
// %NAME% is replaced, before the script is read, by the replacement added under NAME (compared
// without regard to ASCII case); %% is a single %. A missing replacement, a syntax error or a
// key name holding a backslash fails the whole script with DISP_E_EXCEPTION before anything is
// written. A registry failure ends the run with its error as an HRESULT.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "compat/com/unknown.h"

// What a module's common replacements are added through.
class IRegistrarBase {
 public:
  virtual HRESULT AddReplacement(LPCOLESTR key, LPCOLESTR item) = 0;
  virtual HRESULT ClearReplacements() = 0;

 protected:
  ~IRegistrarBase() = default;
};

class CRegObject : public IRegistrarBase {
 public:
  // A later replacement under the same key replaces the earlier one.
  HRESULT AddReplacement(LPCOLESTR key, LPCOLESTR item) override;
  HRESULT ClearReplacements() override;

  HRESULT StringRegister(LPCOLESTR script);
  HRESULT StringUnregister(LPCOLESTR script);

 private:
  HRESULT Run(LPCOLESTR script, bool doRegister);

  std::vector<std::pair<std::u16string, std::u16string>> replacements_;
};
