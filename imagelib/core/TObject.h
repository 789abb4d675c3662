// The image library's root class: a thread-safe bag of named, typed properties plus a
// name. Images carry their metadata between the format classes as properties.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <variant>

#include "compat/base/types.h"
#include "imagelib/platform/TCriticalSection.h"
#include "imagelib/platform/TSingleLock.h"

enum PropertyType : uint32_t {
  kPropertyBool = 1,
  kPropertyInt = 2,
  kPropertyUInt = 3,
  kPropertyDouble = 4,
  kPropertyString = 5,
  kPropertyItemList = 6,
  kPropertyArray = 0x10000000,
  kPropertyBoolArray = 0x10000001,
  kPropertyIntArray = 0x10000002,
  kPropertyUIntArray = 0x10000003,
  kPropertyDoubleArray = 0x10000004,
};

// Code-unit order; a prefix sorts first. Case-sensitive.
struct PropertyNameLess {
  bool operator()(const std::u16string& a, const std::u16string& b) const { return a < b; }
};

struct ImageProperty {
  PropertyType type = PropertyType(0);
  uint32_t size = 0;
  // size bytes of value, followed by two zero bytes that are not part of it, so that a
  // stored text is terminated whatever its writer gave.
  std::unique_ptr<uint8_t[]> data;
};

class TObject {
 public:
  TObject();
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject();
  virtual void ClearProperties();

  bool SetProperty(const char16_t* name, PropertyType type, uint32_t size, const void* data);
  bool HasProperty(const char16_t* name) const;
  bool FindProperty(const char16_t* name, PropertyType* type, uint32_t* size, const void** data) const;
  bool RemoveProperty(const char16_t* name);
  PropertyType GetPropertyType(const char16_t* name) const;
  uint32_t GetPropertySize(const char16_t* name) const;
  int32_t GetPropertyCount(const char16_t* name) const;

  bool SetPropertyBool(const char16_t* name, bool value);
  bool SetPropertyBoolArray(const char16_t* name, const bool* values, int32_t count);
  bool SetPropertyInt(const char16_t* name, int32_t value);
  bool SetPropertyIntArray(const char16_t* name, const int32_t* values, int32_t count);
  bool SetPropertyUInt(const char16_t* name, uint32_t value);
  bool SetPropertyUIntArray(const char16_t* name, const uint32_t* values, int32_t count);
  bool SetPropertyDouble(const char16_t* name, double value);
  bool SetPropertyDoubleArray(const char16_t* name, const double* values, int32_t count);
  bool SetPropertyString(const char16_t* name, const char16_t* text);
  bool SetPropertyItemList(const char16_t* name, const void* items);

  bool GetPropertyBool(const char16_t* name, int32_t index = 0) const;
  int32_t GetPropertyInt(const char16_t* name, int32_t index = 0) const;
  uint32_t GetPropertyUInt(const char16_t* name, int32_t index = 0) const;
  double GetPropertyDouble(const char16_t* name, int32_t index = 0) const;
  // Formatted values live in a buffer of the calling thread, valid until that thread's
  // next call; a stored text points into the property.
  const char16_t* GetPropertyString(const char16_t* name) const;
  const void* GetPropertyItemList(const char16_t* name) const;

  void BeginEnumProperties();
  const char16_t* NextPropertyName();

  bool CopyPropertyTo(const char16_t* name, TObject* target) const;
  void CopyPropertiesTo(TObject* target) const;

  const char16_t* GetName() const;
  HRESULT SetName(const char16_t* name);

  // One element of a bool, int32, uint32 or double property.
  using Element = std::variant<std::monostate, bool, int32_t, uint32_t, double>;

 private:
  using Table = std::map<std::u16string, ImageProperty, PropertyNameLess>;

  Table::const_iterator Lookup(const char16_t* name) const;
  template <typename R, typename Convert>
  R ReadConverted(const char16_t* name, int32_t index, R fallback, Convert convert) const;

  Table properties_;
  std::map<std::thread::id, Table::iterator> cursors_;
  std::u16string name_;
  mutable TCriticalSection lock_;
};
