// Item id lists: the shell's names for the items of its namespace. A list is a sequence of
// items, each led by a 16-bit byte count that includes the count itself, ended by a count of
// 0. The bytes after each count belong to the folder that made the item. Lists are allocated
// with the task allocator (CoTaskMemAlloc) and freed with ILFree.
#pragma once

#include "compat/base/types.h"

#pragma pack(push, 1)
struct SHITEMID {
  USHORT cb;
  BYTE abID[1];
};
struct ITEMIDLIST {
  SHITEMID mkid;
};
#pragma pack(pop)

using LPSHITEMID = SHITEMID*;
using LPCSHITEMID = const SHITEMID*;
using LPITEMIDLIST = ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;
using PIDLIST_ABSOLUTE = ITEMIDLIST*;
using PCIDLIST_ABSOLUTE = const ITEMIDLIST*;
using PIDLIST_RELATIVE = ITEMIDLIST*;
using PCUIDLIST_RELATIVE = const ITEMIDLIST*;
using PITEMID_CHILD = ITEMIDLIST*;
using PCUITEMID_CHILD = const ITEMIDLIST*;
using PCUITEMID_CHILD_ARRAY = const PCUITEMID_CHILD*;

// The size in bytes with the terminating count; 0 for a null list.
UINT ILGetSize(LPCITEMIDLIST pidl);
// The item after this one, or null when this is the terminator (or the list is null).
LPITEMIDLIST ILGetNext(LPCITEMIDLIST pidl);
// The last item, or the terminator of an empty list; null for a null list.
LPITEMIDLIST ILFindLastID(LPCITEMIDLIST pidl);
// New lists (null for a null list, or when memory cannot be had).
LPITEMIDLIST ILClone(LPCITEMIDLIST pidl);
// The first list followed by the second; either may be null.
LPITEMIDLIST ILCombine(LPCITEMIDLIST pidl1, LPCITEMIDLIST pidl2);
void ILFree(LPITEMIDLIST pidl);
