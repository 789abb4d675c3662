// haulserv-host FOLDER [--listen ADDR] [--port N] [--library PATH]
//
// Publishes every audio, video and image file of FOLDER through the streaming server and
// serves it over HTTP until SIGINT or SIGTERM.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "compat/base/text.h"
#include "compat/atl/atl_exception.h"
#include "compat/base/utf.h"
#include "compat/com/com.h"
#include "compat/kernel/process.h"
#include "compat/kernel/stop_signals.h"
#include "host/program/HostSession.h"
#include "host/program/LibraryLocation.h"

namespace {

// Every answer runs on a thread of its own: unbounded, the allocator would give each its own
// arena and 64 MiB of address space with it, so that under an address-space limit (a
// service's, a 32-bit board's) a few dozen answers would take it all. A few arenas shared
// by every thread cost the streaming and the conversions nothing measurable.
constexpr int kAllocatorArenas = 4;
// Blocks from 1 MiB are mapped on their own and go back to the system when freed, whatever
// was freed before; free heap above 2 MiB goes back at once. Every format's buffers then
// leave nothing resident behind them.
constexpr size_t kAllocatorMmapFrom = size_t{1} << 20;
constexpr size_t kAllocatorTrimAbove = size_t{2} << 20;

// Before the libraries' constructors run: a closed standard descriptor gets /dev/null, so
// that no descriptor opened later (the stop signals' wake pipe first) takes its place and
// is written the listing; and SIGINT and SIGTERM are taken, so that one sent the moment the
// program starts is a stop like any other, not the signal's default death.
void PrepareFirst() {
  compat::OpenClosedStandardDescriptors();
  compat::TakeStopSignals();
}
[[gnu::section(".preinit_array"), gnu::used]] void (*const kPrepareFirst)() = &PrepareFirst;

// How long a stop may take before the process ends without it. Closing the connections ends
// every answer that writes or waits; one that decodes a large picture cannot be interrupted
// and may hold its thread for seconds more.
constexpr std::chrono::milliseconds kStopGrace{1000};

// Stops the session, within the grace. When a busy answer outlasts it, the process ends at
// once with `status`: nothing left is owed to anyone (every registry change was written when
// it was made, the listing is out, the log is written line by line), and running the
// destructors under threads still at work would be the danger.
void StopWithin(haulhost::HostSession& session, int status) {
  std::packaged_task<void()> stop([&session] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    session.Stop();
    CoUninitialize();
  });
  std::future<void> stopped = stop.get_future();
  std::thread stopper;
  try {
    stopper = std::thread(std::move(stop));
  } catch (...) {
    // No thread (or no memory for one) to be had: the stop runs here, waited for as before.
    session.Stop();
    return;
  }
  if (stopped.wait_for(kStopGrace) != std::future_status::ready) {
    // Nothing is flushed: the listing went out whole before "ready" or is not owed, and a
    // flush would block on a pipe nobody reads any more.
    std::_Exit(status);
  }
  stopper.join();
}

// Once a stop signal came, the process ends within the grace and a little more, whatever
// the main thread is held up by (a listing written to a pipe nobody reads, say).
void WatchStop() {
  try {
    std::thread([] {
      compat::WaitForStopSignal();
      std::this_thread::sleep_for(kStopGrace + kStopGrace / 2);
      std::_Exit(0);
    }).detach();
  } catch (...) {
    // Without the watch the main thread's own checks still stop it.
  }
}

int Usage(const std::string& problem) {
  if (!problem.empty()) std::cerr << "haulserv-host: " << problem << "\n";
  std::cerr << "usage: haulserv-host FOLDER [--listen ADDR] [--port N] [--library PATH]\n";
  return 2;
}

// What ended the program before it could go on, as one line. Nothing here allocates: the
// reason is most often that nothing more could be.
[[noreturn]] void EndWith(std::exception_ptr failure) {
  const char* what = "an unexpected failure";
  char text[64];
  try {
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    what = "out of memory";
  } catch (const CAtlException& e) {
    if (e.m_hr == E_OUTOFMEMORY) {
      what = "out of memory";
    } else {
      std::snprintf(text, sizeof text, "failed with 0x%08X", static_cast<unsigned>(e.m_hr));
      what = text;
    }
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  std::fputs("haulserv-host: ", stderr);
  std::fputs(what, stderr);
  std::fputs("\n", stderr);
  // No destructor runs under threads that may still be at work, and nothing is owed: the
  // listing is printed whole after the start or not at all.
  std::_Exit(1);
}

int Run(int argc, char** argv) {
  haulhost::HostOptions options;
  std::optional<std::string> library;  // as given
  bool haveFolder = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--listen") {
      if (!value(&v)) return Usage("--listen needs an address");
      options.listen = v;
    } else if (arg == "--port") {
      if (!value(&v)) return Usage("--port needs a number");
      auto port = compat::ParseUInt64(std::string_view(v));
      if (!port || *port > 65535) return Usage("not a port: " + v);
      options.port = static_cast<uint16_t>(*port);
    } else if (arg == "--library") {
      if (!value(&v)) return Usage("--library needs a path");
      auto wide = compat::Utf8ToUtf16Strict(v);
      if (!wide) return Usage("not a usable path: " + v);
      options.library = *wide;
      library = v;
    } else if (arg == "--help" || arg == "-h") {
      Usage("");
      return 0;
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage("unknown option " + arg);
    } else if (haveFolder) {
      return Usage("one folder only");
    } else {
      auto wide = compat::Utf8ToUtf16Strict(arg);
      if (!wide) return Usage("not a usable path: " + arg);
      options.folder = *wide;
      haveFolder = true;
    }
  }
  if (!haveFolder) return Usage("no folder given");
  if (library) {
    // Resolved now, against the folder the command was given in, and never again.
    options.library = haulhost::ResolveLibrary(options.library);
    if (options.library.empty()) {
      std::cerr << "haulserv-host: no library at " << *library << "\n";
      return 1;
    }
  } else {
    options.library = haulhost::DefaultLibrary();
    if (options.library.empty()) {
      std::cerr << "haulserv-host: cannot find " << compat::Utf16ToUtf8Lossy(haulhost::DefaultLibraryName())
                << " beside the program, beside its platform libraries, in its library folder or on the "
                   "library search; name it with --library\n";
      return 1;
    }
  }

  if (compat::StopSignalled()) return 0;
  WatchStop();

  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  int status = 0;
  {
    haulhost::HostSession session;
    std::string error;
    if (!session.Start(options, &error)) {
      if (!compat::StopSignalled()) {
        std::cerr << "haulserv-host: " << error << "\n";
        status = 1;
      }
    } else {
      // A stop during the listing ends it: what was listed is not printed, nor "ready".
      std::vector<std::string> lines, warnings;
      session.ExportAll(&lines, &warnings, [] { return compat::StopSignalled(); });
      if (!compat::StopSignalled()) {
        for (const auto& w : warnings) std::cerr << "haulserv-host: " << w << "\n";
        for (const auto& line : lines) std::cout << line << "\n";
        std::cout << "ready" << std::endl;
        compat::WaitForStopSignal();
      }
      StopWithin(session, status);
    }
  }
  CoUninitialize();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts: arenas made earlier stay.
  compat::BoundAllocatorArenas(kAllocatorArenas);
  compat::BoundAllocatorThresholds(kAllocatorMmapFrom, kAllocatorTrimAbove);
  try {
    return Run(argc, argv);
  } catch (...) {
    EndWith(std::current_exception());
  }
}
