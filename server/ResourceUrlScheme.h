// The two forms of a resource URL, written by the exporter and read back by the request
// handler, in one place:
//   direct  base URL, resolver index, "/", E(id), "/d/", "1/" or "0/", E(MIME type), "/", E(profile)
//   format  base URL, resolver index, "/", E(id), "/t/", format index
// E is EscapeUrlText. Nothing here makes an object: the format and descriptor a URL stands for
// are made by the server from what ParseResourceTarget gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

std::u16string BuildDirectResourceUrl(std::u16string_view baseUrl, int32_t resolverIndex, std::u16string_view id,
                                      std::u16string_view mimeType, std::u16string_view profile, bool converted);
std::u16string BuildFormatResourceUrl(std::u16string_view baseUrl, int32_t resolverIndex, std::u16string_view id,
                                      int32_t formatIndex);

// What a resource URL carries.
struct ResourceTarget {
  int32_t resolverIndex = 0;
  std::u16string id;
  bool direct = false;
  // "/t/": a position below the format list's length.
  uint32_t formatIndex = 0;
  // "/d/": the file as the exporter described it.
  bool converted = false;
  std::u16string mimeType;
  std::u16string profile;
};

// The path of a request target: the target itself in origin form, what follows the authority
// of an absolute URL of any scheme; nothing for any other form. The query is not cut off:
// "?" is a character escaped segments keep, so it belongs to the resource's tokens. (The host's
// HTTP server cuts it off to pick a responder; the server reads the raw target it is handed.)
std::string_view TargetPath(std::string_view target);

// The resource a request target names, read from TargetPath's path: runs of "/" count as one,
// tokens after the last one a form uses are ignored, numbers are read leniently, the kinds
// "d" and "t" in either case. nullopt for a target that names no resource (a missing token, an
// unknown kind, a converted flag other than 0 or 1, a NUL in the id, a MIME type or profile
// that could not stand as a header value). A malformed escape raises E_INVALIDARG as an
// HRESULT, and a "/t/" position that is not below formatCount raises std::out_of_range.
std::optional<ResourceTarget> ParseResourceTarget(std::string_view target, size_t formatCount);
