/*
 * Judges a request's head, watches its raw framing and turns what Beast's parser holds into an
 * HttpRequestData. TakeAsHttp11, IsLaterMajorVersion, HeadFolds and ChunkedFraming look at raw
 * bytes; the functions given the parser work on the parsed message. TakeAsHttp11 edits the head in
 * place, so it has to run before the parser takes those bytes. HeadFolds and ChunkedFraming keep
 * state between calls, so pieces may be cut anywhere but must come in order. TakeRequest goes
 * last, because it empties the parser's body.
 */
#include "host/http/HttpRequestReader.h"

#include <algorithm>
#include <cstring>

#include "compat/base/text.h"

namespace haulhost {

namespace {

namespace http = boost::beast::http;

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

// unreserved / sub-delims of a URI, and ":" inside an IP literal.
bool IsHostChar(char c, bool literal) {
  if ((c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) return true;
  // strchr also finds the string's terminating zero, so without the first test a NUL byte would
  // pass as a host character.
  if (c != '\0' && std::strchr("-._~!$&'()*+,;=", c)) return true;
  return literal && c == ':';
}

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// 0, or the status that refuses the request's transfer codings, all its lines taken as one
// list.
int CheckTransferCodings(const http::request_parser<http::string_body>::value_type& message) {
  // These flags outlive the loop over lines, so two lines of "chunked" are refused like "chunked,
  // chunked".
  bool any = false, unknown = false, chunked = false;
  for (auto [it, end] = message.equal_range(http::field::transfer_encoding); it != end; ++it) {
    std::string_view rest(it->value().data(), it->value().size());
    any = true;
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      const std::string_view item = Trimmed(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      if (item.empty()) continue;
      // Whatever follows a chunked leaves the body's end unknown.
      if (chunked) return 400;
      if (compat::StrEqualsFold(item, "chunked"))
        chunked = true;
      else
        unknown = true;
    }
  }
  if (!any) return 0;
  // Tested before a missing chunked, so "gzip" alone gives 501. The 400 below is left for a field
  // that names no coding, such as a lone comma.
  if (unknown) return 501;
  return chunked ? 0 : 400;
}

}  // namespace

// Checks characters and shape without parsing addresses. An empty value, an empty host (":80") and
// an empty port ("a:") all pass. For "[::1]:80" close is 4, at becomes 5, and the digits after the
// colon are checked last.
bool IsValidHostValue(std::string_view value) {
  size_t at = 0;
  if (!value.empty() && value[0] == '[') {
    const size_t close = value.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    for (size_t i = 1; i < close; ++i)
      if (!IsHostChar(value[i], true)) return false;
    at = close + 1;
  } else {
    while (at < value.size() && value[at] != ':') {
      const char c = value[at];
      if (c == '%') {
        // The length test comes first so that neither digit is read past the end: a value ending
        // in "%4" is refused by it.
        if (at + 2 >= value.size() || !IsHexDigit(value[at + 1]) || !IsHexDigit(value[at + 2])) return false;
        at += 3;
        continue;
      }
      if (!IsHostChar(c, false)) return false;
      ++at;
    }
  }
  if (at == value.size()) return true;
  if (value[at] != ':') return false;
  for (size_t i = at + 1; i < value.size(); ++i)
    if (value[i] < '0' || value[i] > '9') return false;
  return true;
}

// The first rule broken decides the status. A missing Host passes here; KeepsConnection accounts
// for it.
int CheckRequestHead(const HttpRequestParser& parser) {
  const auto& message = parser.get();
  // An HTTP/1.0 recipient may not know chunked: the body's end is not agreed on.
  if (message.version() < 11 && message.count(http::field::transfer_encoding)) return 400;
  if (message.count(http::field::host) > 1) return 400;
  auto host = message.find(http::field::host);
  if (host != message.end() &&
      !IsValidHostValue(std::string_view(host->value().data(), host->value().size())))
    return 400;
  if (const int refusal = CheckTransferCodings(message)) return refusal;
  // HTTP/1.0 knows no expectations.
  if (message.version() < 11) return 0;
  for (auto [it, end] = message.equal_range(http::field::expect); it != end; ++it) {
    std::string_view rest(it->value().data(), it->value().size());
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      const std::string_view item = Trimmed(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      if (!item.empty() && !compat::StrEqualsFold(item, "100-continue")) return 417;
    }
  }
  return 0;
}

// Looks at the field's presence, not its value, so it relies on CheckRequestHead having refused
// other expectations.
bool ExpectsContinue(const HttpRequestParser& parser) {
  const auto& message = parser.get();
  return message.version() >= 11 && message.find(http::field::expect) != message.end();
}

void LimitRequestParser(HttpRequestParser& parser, const HttpEngineOptions& options) {
  parser.header_limit(static_cast<uint32_t>(options.maxHeadBytes));
  parser.body_limit(options.maxBodyBytes);
}

// Needs the whole request line, CRLF included. For "GET / HTTP/1.3" end is 14, at is 5 and the '3'
// at 13 becomes '1'; the length stays the same, so no offset in the head moves.
bool TakeAsHttp11(char* head, size_t size) {
  const std::string_view text(head, size);
  const size_t lf = text.find('\n');
  if (lf == std::string_view::npos || lf == 0 || text[lf - 1] != '\r') return false;
  const size_t end = lf - 1;
  constexpr std::string_view kVersion = " HTTP/1.";
  // Keeps the unsigned subtraction below from wrapping on a short line.
  if (end < kVersion.size() + 1) return false;
  const size_t at = end - kVersion.size() - 1;
  const char minor = text[end - 1];
  if (text.substr(at, kVersion.size()) != kVersion || minor < '2' || minor > '9') return false;
  head[end - 1] = '1';
  return true;
}

bool IsLaterMajorVersion(std::string_view head) {
  const size_t lf = head.find('\n');
  if (lf == std::string_view::npos || lf == 0 || head[lf - 1] != '\r') return false;
  const std::string_view line = head.substr(0, lf - 1);
  constexpr std::string_view kVersion = " HTTP/";
  if (line.size() < kVersion.size() + 3) return false;
  // The last nine characters, such as " HTTP/2.0": the major digit is at 6, the dot at 7 and the
  // minor digit at 8.
  const std::string_view tail = line.substr(line.size() - kVersion.size() - 3);
  return tail.substr(0, kVersion.size()) == kVersion && tail[kVersion.size()] >= '2' &&
         tail[kVersion.size()] <= '9' && tail[kVersion.size() + 1] == '.' && tail[kVersion.size() + 2] >= '0' &&
         tail[kVersion.size() + 2] <= '9';
}

// Pass the head alone: the empty line does not stop the scan, so body bytes would be read as
// further fields.
void HeadFolds::Take(std::string_view bytes) {
  for (const char c : bytes) {
    if (c == '\n') {
      lineStart_ = true;
      requestLine_ = false;
      inName_ = false;
      continue;
    }
    if (lineStart_) {
      lineStart_ = false;
      if (requestLine_) continue;
      if (c == ' ' || c == '\t') {
        // framing_ still describes the field above, since a continuation line leaves it alone and
        // a new name resets it.
        if (framing_) found_ = true;
        continue;
      }
      inName_ = true;
      framing_ = false;
      nameLength_ = 0;
    }
    if (!inName_) continue;
    if (c == ':') {
      inName_ = false;
      const std::string_view name(name_.data(), nameLength_);
      framing_ = name == "transfer-encoding" || name == "content-length";
    } else if (nameLength_ < name_.size()) {
      // "transfer-encoding" has 17 characters and name_ holds 18, so a longer name is never cut
      // down to a match.
      name_[nameLength_++] = static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
    } else {
      nameLength_ = 0;  // longer than either: matches neither
      inName_ = false;
    }
  }
}

// "5", "hello", "0" and an empty line, each ended by CRLF, go through kSize, kData, kDataEnd,
// kSize and kTrailer to kDone. Bytes after kDone are ignored, and a fault stays for later calls.
bool ChunkedFraming::Take(std::string_view bytes) {
  for (size_t at = 0; at < bytes.size() && !bad_ && state_ != State::kDone; ++at) {
    const char c = bytes[at];
    switch (state_) {
      case State::kSize:
      case State::kExtension:
      case State::kTrailer:
        if (sawCr_) {
          sawCr_ = false;
          if (c != '\n') {
            bad_ = true;
            break;
          }
          if (state_ == State::kTrailer) {
            if (!lineLength_) state_ = State::kDone;
            lineLength_ = 0;
          } else if (!digits_ || quoted_) {
            bad_ = true;  // no size, or a quoted string not closed
          } else {
            // quoted_ is false here, and escaped_ is set only inside quotes, so neither needs a
            // reset for the next chunk.
            state_ = size_ ? State::kData : State::kTrailer;
            lineLength_ = 0;
          }
          break;
        }
        if (c == '\r') {
          sawCr_ = true;
        } else if (c == '\n') {
          bad_ = true;
        } else if (state_ == State::kTrailer) {
          ++lineLength_;
        } else if (state_ == State::kSize && IsHexDigit(c)) {
          // More than 64 bits is refused by the parser as well.
          ++digits_;
          // Above this bound, multiplying by 16 would overflow. Leading zeros do not count towards
          // it.
          if (size_ > (UINT64_MAX >> 4)) bad_ = true;
          size_ = size_ * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        } else {
          state_ = State::kExtension;
          if (escaped_)
            escaped_ = false;
          else if (quoted_ && c == '\\')
            escaped_ = true;
          else if (c == '"')
            quoted_ = !quoted_;
        }
        break;
      case State::kData: {
        const uint64_t skip = std::min<uint64_t>(size_, bytes.size() - at);
        size_ -= skip;
        // The loop adds the last step itself. skip is at least 1, as kData is entered with a size
        // above zero; with 10 bytes due and 4 here, 6 stay due for the next piece.
        at += static_cast<size_t>(skip) - 1;
        if (!size_) {
          state_ = State::kDataEnd;
          dataCr_ = false;
        }
        break;
      }
      case State::kDataEnd:
        if (!dataCr_ && c == '\r') {
          dataCr_ = true;
        } else if (dataCr_ && c == '\n') {
          state_ = State::kSize;
          // Without this reset, a following chunk line that has no size would pass the digits_
          // test.
          digits_ = 0;
          size_ = 0;
        } else {
          bad_ = true;
        }
        break;
      case State::kDone:
        break;
    }
  }
  return !bad_;
}

bool KeepsConnection(const HttpRequestParser& parser) {
  const auto& message = parser.get();
  return message.keep_alive() && (message.version() < 11 || message.count(http::field::host));
}

HttpRequestData TakeRequest(HttpRequestParser& parser) {
  auto& message = parser.get();
  HttpRequestData request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  request.http10 = message.version() == 10;
  request.version = request.http10 ? "HTTP/1.0" : "HTTP/1.1";
  request.keepAlive = KeepsConnection(parser);
  for (const auto& field : message)
    request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  // Tells whether the request declared a body, not whether it has bytes: "Content-Length: 0" gives
  // true with an empty body.
  request.hasBody = parser.content_length().has_value() || parser.chunked();
  request.body = std::move(message.body());
  return request;
}

}  // namespace haulhost
