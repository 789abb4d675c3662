// The store file: UTF-8 text, one record a line, each line ended by "\n".
//
//   haulserv-registry 1                     first line: the format and its version
//   [HKEY_LOCAL_MACHINE]                    a key: the predefined key, then "\" and each name
//   [HKEY_LOCAL_MACHINE\SOFTWARE]           (a key's parent is always written before it)
//   @=sz:"default value"                    the key's unnamed value
//   Count=dword:0000002a                    a REG_DWORD of 4 bytes, as 8 hex digits
//   Big=qword:000000010000002a              a REG_QWORD of 8 bytes, as 16 hex digits
//   Path=expand_sz:"%25HOME%25/x"           a string with its terminator
//   List=multi_sz:"one","two"               strings each with a terminator, then one more
//   Blob=binary:x00ff7f                     any other data: "x" and the bytes in hex
//   Odd=sz:x4100                            a string that is not exactly text + terminator
//   Own=12345:x                             types without a name in decimal
//   end                                     last line: a file without it is truncated
//
// Type names: none sz expand_sz binary dword dword_be link multi_sz qword. In names and
// texts every control character and each of % " \ [ ] = @ , is written as %XX (two hex
// digits of the character) and a lone surrogate as %uXXXX; everything else is UTF-8. So no
// name or data can break a line or a record, and "@" alone can only mean the unnamed value.
// Values follow their key in the order they were created; sub-keys in folded-name order.
#pragma once

#include <string>
#include <string_view>

#include "compat/base/types.h"
#include "compat/registry/registry_tree.h"

namespace compat::reg {

// The largest store file that is read (bigger ones are malformed).
inline constexpr size_t kMaxStoreBytes = 64u << 20;

// ERROR_SUCCESS, or ERROR_BADDB for anything that is not a whole, well-formed store; `out`
// is only changed on success.
DWORD ParseStore(std::string_view text, Tree& out);
std::string SerializeStore(const Tree& tree);

}  // namespace compat::reg
