// The session-initiation responder for protected audio and its session table. A client
// POSTs "InitiateSession" with its session id and the URL it will fetch; the answer carries
// a transaction id that the later GET presents in "X-LKMTransactionID".
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "idl/HttpSvrLib.h"

class CXltpSessionManager : public HttpSvrLib::IHttpResponder {
 public:
  // Seconds since 1970; tests replace it to pass time without waiting.
  using Clock = std::function<int64_t()>;

  static constexpr std::string_view kContentType = "application/x-vrbn; charset=UTF-8";
  // The body is read whole into memory, so its size is bounded.
  static constexpr int64_t kMaxRequestBytes = 4096;
  static constexpr int64_t kSessionLifetimeSeconds = 30;
  // The table's bounds: a client may announce sessions as fast as it likes, and each holds
  // a URL of its choosing.
  static constexpr size_t kMaxSessions = 4096;
  static constexpr size_t kMaxSessionBytes = 8u << 20;

  explicit CXltpSessionManager(Clock clock = {});
  CXltpSessionManager(const CXltpSessionManager&) = delete;
  CXltpSessionManager& operator=(const CXltpSessionManager&) = delete;

  // Not counted: the manager lives as long as the streaming server that embeds it.
  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }

  // A refused request gets nothing set on the response and S_OK.
  HRESULT Respond(HttpSvrLib::IHttpRequest* request, HttpSvrLib::IHttpResponse* response) override;

  // The SessionID stored under the transaction id when its StreamingURL equals url
  // (ignoring case), else the empty text. Drops expired sessions first.
  std::u16string LookupSessionId(std::u16string_view transactionId, std::u16string_view url);
  void PurgeExpired();
  void SetClock(Clock clock);
  // Tests make the bounds small; a table already past them keeps its sessions.
  void SetLimits(size_t sessions, size_t bytes);

  // "LKMTR-" and a new random GUID in lower case without braces; raises E_FAIL.
  static std::u16string NewTransactionId();
  // The 16 bytes of a SessionID: byte i from the characters 2i and 2i+1 read as base 16 in
  // the lenient manner of the C library (a pair without a leading digit gives 0, a second
  // character that is no digit leaves the first digit's value). Missing characters give 0.
  static std::array<BYTE, 16> SessionIdBytes(std::u16string_view sessionId);

 private:
  struct XltpSession {
    std::u16string SessionID;
    std::u16string StreamingURL;
    int64_t created;
  };

  int64_t Now() const;
  void PurgeExpiredLocked(int64_t now);
  // What one entry costs the table, its node included.
  static size_t EntryBytes(const std::u16string& transactionId, const XltpSession& session);

  std::mutex lock_;
  std::map<std::u16string, XltpSession> sessions_;
  size_t bytes_ = 0;  // EntryBytes summed over sessions_
  size_t maxSessions_ = kMaxSessions;
  size_t maxBytes_ = kMaxSessionBytes;
  Clock clock_;
};
