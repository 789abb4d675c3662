/*
 * Walks, measures and joins item id lists as raw bytes, without looking at what an item holds.
 * Each step moves by the count that leads an item and ends at a count of 0, so a list must be well
 * formed and terminated. ILCombine does the allocating, for ILClone too.
 */
#include "compat/shell/idlist.h"

#include <cstring>

#include "compat/com/runtime.h"

namespace {

// The bytes of the items without the terminator.
UINT ItemBytes(LPCITEMIDLIST pidl) {
  // Counts include their own two bytes: items of 5 and 7 give 12, and ILGetSize adds 2 for the
  // terminator.
  UINT size = 0;
  for (LPCITEMIDLIST p = pidl; p->mkid.cb != 0; p = ILGetNext(p)) size += p->mkid.cb;
  return size;
}

}  // namespace

UINT ILGetSize(LPCITEMIDLIST pidl) { return pidl ? ItemBytes(pidl) + sizeof(USHORT) : 0; }

LPITEMIDLIST ILGetNext(LPCITEMIDLIST pidl) {
  if (!pidl || pidl->mkid.cb == 0) return nullptr;
  return reinterpret_cast<LPITEMIDLIST>(const_cast<BYTE*>(reinterpret_cast<const BYTE*>(pidl) + pidl->mkid.cb));
}

LPITEMIDLIST ILFindLastID(LPCITEMIDLIST pidl) {
  if (!pidl) return nullptr;
  LPCITEMIDLIST last = pidl;
  for (LPCITEMIDLIST p = pidl; p->mkid.cb != 0; p = ILGetNext(p)) last = p;
  return const_cast<LPITEMIDLIST>(last);
}

LPITEMIDLIST ILClone(LPCITEMIDLIST pidl) { return pidl ? ILCombine(pidl, nullptr) : nullptr; }

LPITEMIDLIST ILCombine(LPCITEMIDLIST pidl1, LPCITEMIDLIST pidl2) {
  if (!pidl1 && !pidl2) return nullptr;
  UINT first = pidl1 ? ItemBytes(pidl1) : 0;
  UINT second = pidl2 ? ItemBytes(pidl2) : 0;
  auto out = static_cast<BYTE*>(CoTaskMemAlloc(first + second + sizeof(USHORT)));
  if (!out) return nullptr;
  // A null list has size 0 and must not reach memcpy.
  if (first) std::memcpy(out, pidl1, first);
  if (second) std::memcpy(out + first, pidl2, second);
  std::memset(out + first + second, 0, sizeof(USHORT));
  return reinterpret_cast<LPITEMIDLIST>(out);
}

void ILFree(LPITEMIDLIST pidl) { CoTaskMemFree(pidl); }
