/*
 * Translates between item id lists and decoded items, and copies strings into task memory.
 * Decoding checks each item and refuses the whole list at the first bad one; encoding writes the
 * same layout back. Buffers returned here come from CoTaskMemAlloc and pass to the caller.
 */
#include <cstring>

#include "compat/base/utf.h"
#include "compat/com/runtime.h"
#include "compat/shell/shell_internal.h"

namespace compat::shell_detail {

// An id is its count, its kind and, for an entry, the name's UTF-8 bytes.
bool DecodeItems(LPCITEMIDLIST list, Items* out) {
  // When false is returned, out may still hold the items before the bad one.
  out->clear();
  if (!list) return false;
  for (LPCITEMIDLIST p = list; p->mkid.cb != 0; p = ILGetNext(p)) {
    USHORT cb = p->mkid.cb;
    // Two bytes of count and one of kind are the least an item has; below that, cb - 3 would go
    // negative. The name "ab" makes a count of 5.
    if (cb < 3) return false;
    auto kind = ItemKind(p->mkid.abID[0]);
    std::string_view bytes(reinterpret_cast<const char*>(p->mkid.abID) + 1, cb - 3);
    Item item{kind, {}};
    switch (kind) {
      case ItemKind::kComputer:
      case ItemKind::kRoot:
        if (!bytes.empty()) return false;
        break;
      case ItemKind::kEntry: {
        // A name must be one child of its folder, hence no separators or dot names. The explicit
        // length 2 keeps the NUL in the search set.
        if (bytes.empty() || bytes == "." || bytes == ".." || bytes.find_first_of(std::string_view("/\0", 2)) !=
                                                                     std::string_view::npos)
          return false;
        auto name = Utf8ToUtf16Strict(bytes);
        if (!name) return false;
        item.name = std::move(*name);
        break;
      }
      default:
        return false;
    }
    out->push_back(std::move(item));
  }
  return true;
}

LPITEMIDLIST EncodeItems(const Items& items) {
  std::string bytes;
  for (const Item& item : items) {
    std::string name;
    if (item.kind == ItemKind::kEntry) name = Utf16ToUtf8Lossy(item.name);
    size_t cb = 3 + name.size();
    // The count has 16 bits, which leaves at most 65532 bytes for a name.
    if (cb > 0xFFFF) return nullptr;
    USHORT count = USHORT(cb);
    bytes.append(reinterpret_cast<const char*>(&count), sizeof count);
    bytes += char(item.kind);
    bytes += name;
  }
  // No items at all still give a valid list, the terminator alone.
  auto out = static_cast<char*>(CoTaskMemAlloc(bytes.size() + 2));
  if (!out) return nullptr;
  std::memcpy(out, bytes.data(), bytes.size());
  std::memset(out + bytes.size(), 0, 2);
  return reinterpret_cast<LPITEMIDLIST>(out);
}

LPWSTR CoTaskStrDup(std::u16string_view text) {
  // The view need not be terminated, so the terminator is allotted and written separately.
  auto out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(char16_t)));
  if (!out) return nullptr;
  std::memcpy(out, text.data(), text.size() * sizeof(char16_t));
  out[text.size()] = 0;
  return out;
}

}  // namespace compat::shell_detail
