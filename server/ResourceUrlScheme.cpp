/*
 * Builds resource URLs and turns a request target back into its parts. Both builders start from
 * one shared prefix and escape the id, MIME type and profile, so a slash inside them cannot pass
 * for a separator. The parser cuts the target down to its path and then takes slash-separated
 * tokens with one moving position, so the order of its reads is the grammar. Segments are decoded
 * only after the split.
 */
#include "server/ResourceUrlScheme.h"

#include <stdexcept>

#include "compat/base/text.h"
#include "server/TextRules.h"
#include "server/UrlText.h"

namespace {

// The escaped text is ASCII.
void AppendEscaped(std::u16string& url, std::u16string_view text) { url += compat::WidenAscii(EscapeUrlText(text)); }

// The base URL, the resolver index and the id: what both forms begin with.
std::u16string Start(std::u16string_view baseUrl, int32_t resolverIndex, std::u16string_view id) {
  // Nothing is put between the base and the index, so the base must end in its own separator. The
  // parser takes the first path token as the index, so a path segment in the base would shift the
  // tokens.
  std::u16string url(baseUrl);
  url += compat::ToWide(resolverIndex);
  url += u'/';
  AppendEscaped(url, id);
  return url;
}

bool IsKind(std::string_view token, char kind) {
  // kind must be a lower-case letter, since the upper-case form is computed from it: 't' gives 116
  // - 97 + 65 = 84, 'T'.
  return token.size() == 1 && (token[0] == kind || token[0] == kind - 'a' + 'A');
}

}  // namespace

std::u16string BuildDirectResourceUrl(std::u16string_view baseUrl, int32_t resolverIndex, std::u16string_view id,
                                      std::u16string_view mimeType, std::u16string_view profile, bool converted) {
  // With base "/", index 2, id "a/b", "audio/mpeg", an empty profile and converted set, the result
  // is "/2/a%ffb/d/1/audio%ffmpeg/".
  std::u16string url = Start(baseUrl, resolverIndex, id);
  url += converted ? u"/d/1/" : u"/d/0/";
  AppendEscaped(url, mimeType);
  url += u'/';
  AppendEscaped(url, profile);
  return url;
}

std::u16string BuildFormatResourceUrl(std::u16string_view baseUrl, int32_t resolverIndex, std::u16string_view id,
                                      int32_t formatIndex) {
  std::u16string url = Start(baseUrl, resolverIndex, id);
  url += u"/t/";
  url += compat::ToWide(formatIndex);
  return url;
}

std::string_view TargetPath(std::string_view target) {
  if (!target.empty() && target[0] == '/') return target;
  size_t scheme = target.find("://");
  if (scheme == std::string_view::npos || scheme == 0) return {};
  size_t path = target.find('/', scheme + 3);
  return path == std::string_view::npos ? std::string_view() : target.substr(path);
}

std::optional<ResourceTarget> ParseResourceTarget(std::string_view target, size_t formatCount) {
  std::string_view path = TargetPath(target);
  size_t pos = 0;
  std::string_view indexToken, idToken, kind, token;
  if (!NextToken(path, "/", pos, indexToken) || !NextToken(path, "/", pos, idToken) ||
      !NextToken(path, "/", pos, kind))
    return std::nullopt;
  // Text without digits reads as 0 and "2x" as 2, so only overflow fails here. A negative index
  // passes on to the caller.
  std::optional<int32_t> resolverIndex = ReadLeadingDecimal<int32_t>(indexToken);
  if (!resolverIndex) return std::nullopt;
  bool t = IsKind(kind, 't'), d = IsKind(kind, 'd');
  if (!t && !d) return std::nullopt;

  ResourceTarget parsed;
  parsed.resolverIndex = *resolverIndex;
  parsed.id = UrlDecodeToWide(idToken);
  // No URL handed out holds one, and the resolver's text would end at it: another resource.
  if (parsed.id.find(u'\0') != std::u16string::npos) return std::nullopt;
  if (t) {
    if (!NextToken(path, "/", pos, token)) return std::nullopt;
    std::optional<int32_t> index = ReadLeadingDecimal<int32_t>(token);
    // The cast turns -1 into 4294967295, so one comparison covers both ends of the range.
    if (!index || static_cast<uint32_t>(*index) >= formatCount) throw std::out_of_range("format index");
    parsed.formatIndex = static_cast<uint32_t>(*index);
    parsed.direct = false;
  } else {
    if (!NextToken(path, "/", pos, token)) return std::nullopt;
    std::optional<int32_t> converted = ReadLeadingDecimal<int32_t>(token);
    if (!converted || (*converted != 0 && *converted != 1)) return std::nullopt;
    if (!NextToken(path, "/", pos, token)) return std::nullopt;
    parsed.mimeType = UrlDecodeToWide(token);
    // The profile may be missing, as when the URL ends in "/" after the MIME type. It then stays
    // empty, which the check below accepts.
    if (NextToken(path, "/", pos, token)) parsed.profile = UrlDecodeToWide(token);
    // Both come from the client and go out again as header values.
    if (!IsSafeMimeType(parsed.mimeType) || !IsSafeProfileName(parsed.profile)) return std::nullopt;
    parsed.converted = *converted == 1;
    parsed.direct = true;
  }
  return parsed;
}
