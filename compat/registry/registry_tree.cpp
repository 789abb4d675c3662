/*
 * Holds registry keys and values in memory and finds them by name regardless of letter case. Names
 * are compared in a folded form, built one UTF-16 unit at a time from fixed ranges. Sub-keys sit
 * in a vector sorted by that form and are found by binary search. Values keep their creation order
 * in a second vector, with a hash map from folded name to position, so whatever adds or removes a
 * value must keep the vector and the map in step.
 */
#include "compat/registry/registry_tree.h"

#include <algorithm>

namespace compat::reg {

namespace {
bool Between(char16_t c, char16_t lo, char16_t hi) { return c >= lo && c <= hi; }
// Ranges where an even code is the capital and the next odd code its small letter.
char16_t EvenCapital(char16_t c) { return (c & 1) ? char16_t(c - 1) : c; }
// Here the odd code is the capital and the even code after it the small letter: 0x13A gives 0x139.
char16_t OddCapital(char16_t c) { return (c & 1) ? c : char16_t(c - 1); }
}  // namespace

// One unit always gives one unit, so a folded name is as long as the original. Surrogate halves
// and letters outside the ranges come back unchanged.
char16_t FoldChar(char16_t c) {
  if (c < 0x80) return Between(c, u'a', u'z') ? char16_t(c - 32) : c;
  if (c < 0x100) {
    // The capitals of these two lie outside this block, so subtracting 32 cannot reach them. 0xF7
    // is the division sign and must not turn into 0xD7, the multiplication sign.
    if (c == 0xB5) return 0x39C;
    if (c == 0xFF) return 0x178;
    if (c >= 0xE0 && c != 0xF7 && c != 0xFF) return char16_t(c - 32);
    return c;
  }
  if (c < 0x180) {
    // The dotted and dotless i are left alone: they have no pair here.
    if (Between(c, 0x100, 0x12F) || Between(c, 0x132, 0x137) || Between(c, 0x14A, 0x177)) return EvenCapital(c);
    if (Between(c, 0x139, 0x148) || Between(c, 0x179, 0x17E)) return OddCapital(c);
    return c;
  }
  if (Between(c, 0x370, 0x3FF)) {
    if (c == 0x3AC) return 0x386;
    if (Between(c, 0x3AD, 0x3AF)) return char16_t(c - 37);
    // The final sigma folds to the same capital as the ordinary one, 0x3C3 - 32 = 0x3A3, so both
    // spellings match.
    if (c == 0x3C2) return 0x3A3;
    if (Between(c, 0x3B1, 0x3CB)) return char16_t(c - 32);
    if (c == 0x3CC) return 0x38C;
    if (Between(c, 0x3CD, 0x3CE)) return char16_t(c - 63);
    return c;
  }
  if (Between(c, 0x400, 0x52F)) {
    if (Between(c, 0x430, 0x44F)) return char16_t(c - 32);
    if (Between(c, 0x450, 0x45F)) return char16_t(c - 80);
    if (Between(c, 0x460, 0x481) || Between(c, 0x48A, 0x4BF) || Between(c, 0x4D0, 0x52F)) return EvenCapital(c);
    if (Between(c, 0x4C1, 0x4CE)) return OddCapital(c);
    if (c == 0x4CF) return 0x4C0;
    return c;
  }
  if (Between(c, 0x561, 0x586)) return char16_t(c - 48);
  if (Between(c, 0xFF41, 0xFF5A)) return char16_t(c - 32);
  return c;
}

std::u16string FoldName(std::u16string_view name) {
  std::u16string r(name);
  for (auto& c : r) c = FoldChar(c);
  return r;
}

// The folded form is built from name_, not from the moved-from parameter. This relies on name_
// being declared before folded_.
Key::Key(std::u16string name) : name_(std::move(name)), folded_(FoldName(name_)) {}

size_t Key::LowerBound(const std::u16string& folded) const {
  auto it = std::lower_bound(subKeys_.begin(), subKeys_.end(), folded,
                             [](const std::unique_ptr<Key>& k, const std::u16string& f) { return k->folded_ < f; });
  return static_cast<size_t>(it - subKeys_.begin());
}

Key* Key::FindSubKey(std::u16string_view name) const {
  std::u16string folded = FoldName(name);
  size_t i = LowerBound(folded);
  return (i < subKeys_.size() && subKeys_[i]->folded_ == folded) ? subKeys_[i].get() : nullptr;
}

Key* Key::AddSubKey(std::u16string name) {
  auto key = std::make_unique<Key>(std::move(name));
  // A second key with an equal folded form would land before the first and hide it from
  // FindSubKey, so callers check first. The keys are held by pointer, so the returned address
  // survives later insertions.
  size_t i = LowerBound(key->folded_);
  return subKeys_.insert(subKeys_.begin() + static_cast<ptrdiff_t>(i), std::move(key))->get();
}

bool Key::RemoveSubKey(std::u16string_view name) {
  std::u16string folded = FoldName(name);
  size_t i = LowerBound(folded);
  if (i >= subKeys_.size() || subKeys_[i]->folded_ != folded) return false;
  // This destroys the key with its whole subtree; pointers into it end here.
  subKeys_.erase(subKeys_.begin() + static_cast<ptrdiff_t>(i));
  return true;
}

const Value* Key::FindValue(std::u16string_view name) const {
  auto it = valueIndex_.find(FoldName(name));
  // The pointer leads into the vector, so adding or removing a value can invalidate it.
  return it == valueIndex_.end() ? nullptr : &values_[it->second];
}

void Key::SetValue(std::u16string_view name, DWORD type, std::vector<uint8_t> data) {
  std::u16string folded = FoldName(name);
  auto it = valueIndex_.find(folded);
  if (it != valueIndex_.end()) {
    values_[it->second].type = type;
    values_[it->second].data = std::move(data);
    return;
  }
  // The size before the push is the position the new value is about to take.
  valueIndex_.emplace(std::move(folded), values_.size());
  values_.push_back(Value{std::u16string(name), type, std::move(data)});
}

bool Key::RemoveValue(std::u16string_view name) {
  auto it = valueIndex_.find(FoldName(name));
  if (it == valueIndex_.end()) return false;
  size_t at = it->second;
  valueIndex_.erase(it);
  values_.erase(values_.begin() + static_cast<ptrdiff_t>(at));
  // The values behind the gap moved down by one: after removing position 1 of four, 2 and 3 become
  // 1 and 2.
  for (auto& [folded, i] : valueIndex_)
    if (i > at) --i;
  return true;
}

std::u16string_view RootName(Root r) {
  switch (r) {
    case Root::ClassesRoot: return u"HKEY_CLASSES_ROOT";
    case Root::CurrentUser: return u"HKEY_CURRENT_USER";
    case Root::LocalMachine: return u"HKEY_LOCAL_MACHINE";
    case Root::Users: return u"HKEY_USERS";
  }
  return u"";
}

Tree::Tree() {
  for (size_t i = 0; i < kRootCount; ++i) roots[i] = std::make_unique<Key>(std::u16string(RootName(Root(i))));
}

}  // namespace compat::reg
