/*
 * Answers session-initiation POSTs and keeps a short-lived table from transaction id to session id
 * and URL. Respond checks and parses the request, makes an id, stores the entry and then writes
 * the answer, taking the entry out again if a response call fails. LookupSessionId later finds the
 * entry by id and URL and leaves it in place until it expires. One lock guards the table, its byte
 * total, the limits and the clock, and the total must change with each insertion and removal.
 */
#include "server/XltpSessionManager.h"

#include <chrono>
#include <optional>
#include <vector>

#include "compat/atl/atl.h"
#include "compat/base/text.h"
#include "server/TextRules.h"
#include "server/UrlText.h"

namespace {

constexpr std::u16string_view kRequestLine = u"Request XLTP/1.0";
constexpr std::u16string_view kInitiateSession = u"InitiateSession";

struct SessionRequest {
  std::u16string method;
  std::u16string sessionId;
  std::u16string streamingUrl;
};

// Lines split at CR and LF (so no line is empty); the first must be the request line; then
// key ":" value lines, keys ignoring case, a later line replacing an earlier one.
std::optional<SessionRequest> ParseSessionRequest(std::u16string_view text) {
  constexpr std::u16string_view kLineBreaks = u"\r\n";
  size_t pos = 0;
  std::u16string_view line;
  if (!NextToken(text, kLineBreaks, pos, line) || line != kRequestLine) return std::nullopt;
  SessionRequest r;
  while (NextToken(text, kLineBreaks, pos, line)) {
    // keyPos is not used for the value, which is cut by the key's length so that colons inside a
    // URL survive. In "SessionID: a:b" the key has 9 characters, the value starts at 10 and,
    // without its leading blank, is "a:b".
    size_t keyPos = 0;
    std::u16string_view key;
    if (!NextToken(line, std::u16string_view(u":"), keyPos, key)) break;  // a line of ":" only ends the lines
    // The value starts key length + 1 characters into the line, as the peers write it.
    std::u16string_view value = key.size() + 1 < line.size() ? line.substr(key.size() + 1) : u"";
    while (!value.empty() && (value.front() == u' ' || value.front() == u'\t')) value.remove_prefix(1);
    if (compat::WStrEqualsFold(key, u"Method"))
      r.method = value;
    else if (compat::WStrEqualsFold(key, u"SessionID"))
      r.sessionId = value;
    else if (compat::WStrEqualsFold(key, u"StreamingURL"))
      r.streamingUrl = value;
  }
  // A missing key and an empty value are refused alike. Keys ignore case, but the method's value
  // must match exactly.
  if (r.method.empty() || r.sessionId.empty() || r.streamingUrl.empty() || r.method != kInitiateSession)
    return std::nullopt;
  return r;
}

// Reads exactly length bytes; a stream may hand them over in several pieces.
bool ReadBody(HttpSvrLib::IHttpBodyStream* body, std::vector<BYTE>& buffer) {
  size_t done = 0;
  while (done < buffer.size()) {
    ULONG n = 0;
    ULONG want = static_cast<ULONG>(buffer.size() - done);
    // A read of 0 bytes would repeat this loop forever, and a count above want would carry done
    // past the buffer's end.
    if (FAILED(body->Read(buffer.data() + done, want, &n)) || n == 0 || n > want) return false;
    done += n;
  }
  return true;
}

// The range from tab to carriage return also takes in line feed, vertical tab and form feed.
bool IsSpace(char16_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// strtol(text, 16) confined to a window of at most two characters.
int ReadHexPair(std::u16string_view pair) {
  size_t i = 0;
  while (i < pair.size() && IsSpace(pair[i])) ++i;
  bool negative = false;
  // A sign or blank uses up one of the two characters: "-5" gives -5 and " 7" gives 7.
  if (i < pair.size() && (pair[i] == '+' || pair[i] == '-')) negative = pair[i++] == '-';
  int v = 0;
  // Stops at the first character that is no digit: "1g" gives 1, "g1" gives 0.
  for (; i < pair.size() && HexDigitValue(pair[i]) >= 0; ++i) v = v * 16 + HexDigitValue(pair[i]);
  return negative ? -v : v;
}

}  // namespace

CXltpSessionManager::CXltpSessionManager(Clock clock) : clock_(std::move(clock)) {}

HRESULT CXltpSessionManager::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IUnknown::kIid || iid == HttpSvrLib::IHttpResponder::kIid) {
    *object = static_cast<HttpSvrLib::IHttpResponder*>(this);
    // No AddRef is needed before returning, since the counts are constants and Release never
    // destroys the object.
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

void CXltpSessionManager::SetClock(Clock clock) {
  std::lock_guard<std::mutex> guard(lock_);
  clock_ = std::move(clock);
}

// Callers hold lock_, because SetClock may replace clock_ at the same time. A clock function must
// therefore not call back into the manager's locking methods, as the mutex is not recursive.
int64_t CXltpSessionManager::Now() const {
  if (clock_) return clock_();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void CXltpSessionManager::SetLimits(size_t sessions, size_t bytes) {
  std::lock_guard<std::mutex> guard(lock_);
  maxSessions_ = sessions;
  maxBytes_ = bytes;
}

size_t CXltpSessionManager::EntryBytes(const std::u16string& transactionId, const XltpSession& session) {
  // An estimate of a map node: the stored pair and four pointers' worth of links and bookkeeping.
  constexpr size_t kNode = sizeof(std::pair<const std::u16string, XltpSession>) + 4 * sizeof(void*);
  // Uses size() and not capacity(), so the amount added on insertion equals the amount taken off
  // on removal, even though the strings were copied or moved in between. An id of 42 characters
  // with texts of 10 and 20 adds 72 * 2 = 144 bytes to kNode.
  return kNode +
         (transactionId.size() + session.SessionID.size() + session.StreamingURL.size()) *
             sizeof(char16_t);
}

void CXltpSessionManager::PurgeExpiredLocked(int64_t now) {
  // A creation time in the future is kept.
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    // An entry made at 100 is still there at 130, when its age is exactly 30, and goes at 131.
    if (now - it->second.created > kSessionLifetimeSeconds) {
      // The size must be taken before the erase, which destroys the strings it is computed from.
      bytes_ -= EntryBytes(it->first, it->second);
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
}

void CXltpSessionManager::PurgeExpired() {
  std::lock_guard<std::mutex> guard(lock_);
  PurgeExpiredLocked(Now());
}

std::u16string CXltpSessionManager::LookupSessionId(std::u16string_view transactionId,
                                                    std::u16string_view url) {
  std::lock_guard<std::mutex> guard(lock_);
  PurgeExpiredLocked(Now());
  auto it = sessions_.find(std::u16string(transactionId));
  // An unknown or expired id and a URL that does not match give the same empty result, so the
  // caller cannot tell them apart.
  if (it == sessions_.end() || !compat::WStrEqualsFold(it->second.StreamingURL, url)) return {};
  return it->second.SessionID;
}

std::u16string CXltpSessionManager::NewTransactionId() {
  GUID guid;
  if (FAILED(CoCreateGuid(&guid))) throw E_FAIL;
  std::u16string text = compat::ToLowerAscii(compat::GuidToString(guid));
  // 38 is 36 characters of GUID text and two braces. The substr below drops the braces, so the
  // finished id has 6 + 36 = 42 characters.
  if (text.size() != 38) throw E_FAIL;
  return u"LKMTR-" + text.substr(1, 36);
}

std::array<BYTE, 16> CXltpSessionManager::SessionIdBytes(std::u16string_view sessionId) {
  std::array<BYTE, 16> bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) {
    size_t at = 2 * i;
    if (at >= sessionId.size()) break;  // never read past the text
    // "0a1f" gives 0x0a, 0x1f and then 14 zeros. With an odd length the last character stands
    // alone, so "abc" ends in 0x0c. The cast wraps a negative pair: "-5" becomes 0xFB. Characters
    // from the 33rd on are ignored.
    bytes[i] = static_cast<BYTE>(ReadHexPair(sessionId.substr(at, 2)));
  }
  return bytes;
}

HRESULT CXltpSessionManager::Respond(HttpSvrLib::IHttpRequest* request, HttpSvrLib::IHttpResponse* response) {
  if (!request || !response) return E_POINTER;
  try {
    // Everything up to the table runs without the lock: a slow client must not hold up
    // the lookups of the streaming requests.
    const char* method = nullptr;
    if (FAILED(request->GetMethod(&method)) || !method || !compat::StrEqualsFold(method, "POST")) return S_OK;
    CComPtr<HttpSvrLib::IHttpRequestHeaders> headers;
    if (FAILED(request->GetRequestHeaders(&headers)) || !headers) return S_OK;
    LONGLONG length = 0;
    // Checked before the buffer is allocated, so the announced length cannot ask for more than
    // kMaxRequestBytes.
    if (FAILED(headers->GetContentLength(&length)) || length < 1 || length > kMaxRequestBytes) return S_OK;
    const char* contentType = nullptr;
    // Compared character by character, so another case or spacing in the header is refused.
    if (FAILED(headers->GetHeader("Content-Type", &contentType)) || !contentType ||
        contentType != kContentType)
      return S_OK;
    CComPtr<HttpSvrLib::IHttpBodyStream> body;
    if (FAILED(request->GetRequestBody(&body)) || !body) return S_OK;
    std::vector<BYTE> buffer(static_cast<size_t>(length), 0);
    if (!ReadBody(body, buffer)) return S_OK;

    std::string_view bytes(reinterpret_cast<const char*>(buffer.data()), buffer.size());
    // Text from the first NUL on is ignored. Without one, find gives npos and substr keeps the
    // whole body.
    bytes = bytes.substr(0, bytes.find('\0'));
    std::u16string text;
    try {
      // Caught right here because bad UTF-8 counts as a refused request; the outer handler would
      // turn it into E_UNEXPECTED.
      text = Utf8ToWide(bytes);
    } catch (HRESULT) {
      return S_OK;
    }
    auto parsed = ParseSessionRequest(text);
    if (!parsed) return S_OK;

    std::u16string transactionId;
    try {
      transactionId = NewTransactionId();
    } catch (HRESULT) {
      return S_OK;
    }
    std::string answer = "Response XLTP/1.0\r\nResult:200\r\nMethod:InitiateSession\r\nTransactionID:" +
                         ToUtf8(transactionId) + "\r\n\r\n";

    // Stored before the answer goes out, so a client that is quick with its GET finds it.
    bool stored;
    {
      // Purge, limit check and insertion share one hold of the lock, so two requests cannot both
      // take the last free place.
      std::lock_guard<std::mutex> guard(lock_);
      int64_t now = Now();
      PurgeExpiredLocked(now);
      XltpSession session{parsed->sessionId, parsed->streamingUrl, now};
      // Must come before the session is moved into the table, since a moved-from string no longer
      // has a reliable length.
      const size_t cost = EntryBytes(transactionId, session);
      // Full even after the purge: refused like a bad request, and the sessions already
      // answered stay as they are.
      if (sessions_.size() >= maxSessions_ || bytes_ + cost > maxBytes_) return S_OK;
      // An id already in the table keeps its old entry. stored is then false, the byte total stays
      // as it is, and forget leaves the other session alone.
      stored = sessions_.try_emplace(transactionId, std::move(session)).second;
      if (stored) bytes_ += cost;
    }
    auto forget = [&] {
      if (!stored) return;
      std::lock_guard<std::mutex> guard(lock_);
      // Looked up afresh, because the lock was released after the insertion and another thread's
      // purge may have removed the entry.
      auto it = sessions_.find(transactionId);
      if (it == sessions_.end()) return;
      bytes_ -= EntryBytes(it->first, it->second);
      sessions_.erase(it);
    };

    CComPtr<HttpSvrLib::IHttpResponseHeaders> out;
    CComPtr<HttpSvrLib::IHttpBodyStream> stream;
    // Compared with the answer's size below, so a partial write counts as a failure even if Write
    // reports success.
    ULONG written = 0;
    if (FAILED(response->SetStatus("200")) || FAILED(response->SetReason("OK")) ||
        FAILED(response->GetResponseHeaders(&out)) || !out ||
        FAILED(out->SetHeader("Content-Type", kContentType.data())) ||
        FAILED(out->SetContentLength(static_cast<LONGLONG>(answer.size()))) ||
        FAILED(response->GetResponseBody(0xFF, &stream)) || !stream ||
        FAILED(stream->Write(reinterpret_cast<const BYTE*>(answer.data()), static_cast<ULONG>(answer.size()),
                             0, &written)) ||
        written != answer.size()) {
      forget();  // the client never learnt the id
    }
    return S_OK;
  } catch (...) {
    // Keeps exceptions such as std::bad_alloc from crossing the COM interface.
    return E_UNEXPECTED;
  }
}
