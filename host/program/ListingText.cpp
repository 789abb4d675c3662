/*
 * Escapes a text byte by byte so that it fits in one field of a tab-separated, line-based listing.
 */
#include "host/program/ListingText.h"

namespace haulhost {

std::string EscapeListingText(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          // Two digits, high half first: byte 0x1B becomes \x1B. The unsigned copy keeps UTF-8
          // bytes from counting as negative, hence below 0x20.
          out += "\\x";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xF];
        } else {
          out += c;
        }
    }
  }
  return out;
}

}  // namespace haulhost
