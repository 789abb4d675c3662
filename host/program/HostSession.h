// One run of the host: its components offered to COM, an HTTP server, the streaming server
// made through COM activation of the library, and the folder resolver, up to the point where
// requests are answered.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "compat/atl/atl.h"
#include "host/components/ClassRegistrations.h"
#include "host/http/HttpServer.h"
#include "host/resolver/FolderResolver.h"
#include "idl/Haulserv.h"

namespace haulhost {

struct HostOptions {
  std::u16string folder;
  std::string listen = "127.0.0.1";
  uint16_t port = 0;
  // The library to run (a path, or a bare name on the library search): registered again
  // whenever the registry names another file for its classes.
  std::u16string library;
};

class HostSession {
 public:
  HostSession() = default;
  ~HostSession() { Stop(); }
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  // Everything up to an active streaming server; false with a reason.
  bool Start(const HostOptions& options, std::string* error);
  // One line per exported resource: URL, protocolInfo, id and the other attributes as
  // name=value, separated by tabs, each written as EscapeListingText does. Files that fail to
  // export are reported in warnings. Ends early, between two files, once `stopped` holds.
  void ExportAll(std::vector<std::string>* lines, std::vector<std::string>* warnings,
                 const std::function<bool()>& stopped = {});
  // Deactivates, shuts the HTTP server down and releases the streaming server.
  void Stop();

  IZrvStreamhaulServer* server() const { return server_; }
  FolderResolver* resolver() const { return resolver_; }
  std::string BaseUrl() const { return http_ ? http_->BaseUrl() : std::string(); }

 private:
  ClassRegistrations classes_;
  CComPtr<HttpServer> http_;
  CComPtr<IZrvStreamhaulServer> server_;
  CComPtr<FolderResolver> resolver_;
  bool active_ = false;
};

// The streaming server of `library` through COM activation, registering the library first
// unless the registry names that very file already. Fails, with the reason in `why`, rather
// than hand out the server of another library.
HRESULT CreateStreamingServer(const std::u16string& library, IZrvStreamhaulServer** server,
                              std::string* why = nullptr);

}  // namespace haulhost
