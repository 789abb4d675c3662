// The registry held in memory: four trees of keys, one per predefined key.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "compat/base/types.h"

namespace compat::reg {

// The form names are compared in: each letter of the covered alphabets in upper case.
std::u16string FoldName(std::u16string_view name);
char16_t FoldChar(char16_t c);

struct Value {
  std::u16string name;
  DWORD type = 0;
  std::vector<uint8_t> data;
};

class Key {
 public:
  explicit Key(std::u16string name);
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  const std::u16string& Name() const { return name_; }
  const std::u16string& Folded() const { return folded_; }

  // Sub-keys in folded-name order.
  size_t SubKeyCount() const { return subKeys_.size(); }
  Key* SubKeyAt(size_t i) const { return subKeys_[i].get(); }
  Key* FindSubKey(std::u16string_view name) const;
  // Adds a sub-key that must not exist yet.
  Key* AddSubKey(std::u16string name);
  bool RemoveSubKey(std::u16string_view name);

  // Values in the order they were created.
  const std::vector<Value>& Values() const { return values_; }
  const Value* FindValue(std::u16string_view name) const;
  // Replaces the data and type of a value that exists (keeping its name and place) or adds it.
  void SetValue(std::u16string_view name, DWORD type, std::vector<uint8_t> data);
  bool RemoveValue(std::u16string_view name);

 private:
  size_t LowerBound(const std::u16string& folded) const;

  std::u16string name_;
  std::u16string folded_;
  std::vector<std::unique_ptr<Key>> subKeys_;
  std::vector<Value> values_;
  std::unordered_map<std::u16string, size_t> valueIndex_;  // folded name -> place in values_
};

enum class Root { ClassesRoot, CurrentUser, LocalMachine, Users };
inline constexpr size_t kRootCount = 4;
// Names of the predefined keys in the store file.
std::u16string_view RootName(Root r);

struct Tree {
  Tree();
  std::unique_ptr<Key> roots[kRootCount];
  Key& RootKey(Root r) { return *roots[static_cast<size_t>(r)]; }
  const Key& RootKey(Root r) const { return *roots[static_cast<size_t>(r)]; }
};

}  // namespace compat::reg
