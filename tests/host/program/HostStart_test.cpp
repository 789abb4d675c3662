// haulserv-host started as a service manager, a second install or a starved machine may start
// it: with standard descriptors closed, with the registry naming another library, with a
// relative library folder, and with an allocation failing anywhere before "ready".
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "compat/base/guid.h"
#include "compat/base/utf.h"
#include "compat/registry/registry.h"
#include "idl/Haulserv.h"
#include "tests/host/HttpTestClient.h"
#include "tests/support/Eventually.h"
#include "tests/support/Sanitized.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TempRegistry.h"

// After the platform headers, whose constants its macros would collide with.
#include <fcntl.h>

extern char** environ;

namespace haulhost {
namespace {

namespace fs = std::filesystem;
using haulserv::test::Eventually;
using haulserv::test::TempFolder;
using haulserv::test::TempRegistry;

// How the host is started: its arguments, environment changes ("NAME=VALUE" sets, "NAME"
// alone removes), the folder it starts in, and which of 0, 1, 2 it finds closed.
struct Launch {
  explicit Launch(std::vector<std::string> arguments) : args(std::move(arguments)) {}
  Launch& Program(std::string p) { return program = std::move(p), *this; }
  Launch& Env(std::vector<std::string> e) { return env = std::move(e), *this; }
  Launch& In(std::string f) { return folder = std::move(f), *this; }
  Launch& Closed(std::set<int> c) { return closed = std::move(c), *this; }

  std::string program = HAULSERV_HOST_PROGRAM;
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::string folder;
  std::set<int> closed;
};

// One run of the host, killed if still there when the object goes.
class StartedHost {
 public:
  explicit StartedHost(const Launch& launch) {
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int given[3] = {-1, out[1], err[1]};
    for (int fd = 0; fd <= 2; ++fd) {
      if (launch.closed.count(fd))
        posix_spawn_file_actions_addclose(&actions, fd);
      else if (fd == 0)
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
      else
        posix_spawn_file_actions_adddup2(&actions, given[fd], fd);
    }
    if (!launch.folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, launch.folder.c_str());
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      bool replaced = false;
      for (const std::string& change : launch.env) {
        const std::string name = change.substr(0, change.find('='));
        replaced = replaced || entry.rfind(name + "=", 0) == 0;
      }
      if (!replaced) envText.push_back(entry);
    }
    for (const std::string& change : launch.env)
      if (change.find('=') != std::string::npos) envText.push_back(change);
    std::vector<std::string> argText{launch.program};
    argText.insert(argText.end(), launch.args.begin(), launch.args.end());
    std::vector<char*> argv, envp;
    for (auto& a : argText) argv.push_back(a.data());
    for (auto& e : envText) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~StartedHost() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
  }
  StartedHost(const StartedHost&) = delete;
  StartedHost& operator=(const StartedHost&) = delete;

  pid_t pid() const { return pid_; }

  // Reads its output until "ready" or its end: whether "ready" came.
  bool WaitReady() {
    const auto until = std::chrono::steady_clock::now() + haulserv::test::kGenerousWait;
    while (out_ >= 0) {
      if (out_text_.find("\nready\n") != std::string::npos || out_text_.rfind("ready\n", 0) == 0) return true;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
      pollfd p{out_, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
      char buffer[65536];
      const ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0) break;
      out_text_.append(buffer, static_cast<size_t>(n));
    }
    return out_text_.find("\nready\n") != std::string::npos || out_text_.rfind("ready\n", 0) == 0;
  }
  const std::string& out() const { return out_text_; }

  // Its wait status once it ended, by itself or after `signal` (0: none sent); killed after
  // a generous wait.
  int End(int signal = 0) {
    if (signal) ::kill(pid_, signal);
    int status = -1;
    if (!Eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; })) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = 0;
    return status;
  }
  // What it wrote to its error output; read once it ended.
  std::string Err() {
    std::string text;
    char buffer[4096];
    for (ssize_t n; err_ >= 0 && (n = ::read(err_, buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    return text;
  }

 private:
  pid_t pid_ = 0;
  int out_ = -1, err_ = -1;
  std::string out_text_;
};

std::string Read(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The port a process listens on, from its own sockets and the kernel's table of them.
uint16_t ListeningPort(pid_t pid) {
  std::set<std::string> inodes;
  std::error_code error;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code unread;
    const std::string target = fs::read_symlink(fd.path(), unread).string();
    if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::istringstream table(Read("/proc/" + std::to_string(pid) + "/net/tcp"));
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (state == "0A" && inodes.count(inode)) return static_cast<uint16_t>(std::stoul(local.substr(9), nullptr, 16));
  }
  return 0;
}

// What descriptor `fd` of the process is (a path, "pipe:[...]", "socket:[...]"); empty when closed.
std::string DescriptorOf(pid_t pid, int fd) {
  std::error_code error;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error).string();
}

// The streaming server library files the process has mapped.
std::set<std::string> MappedLibraries(pid_t pid) {
  std::set<std::string> found;
  std::istringstream maps(Read("/proc/" + std::to_string(pid) + "/maps"));
  for (std::string line; std::getline(maps, line);) {
    const size_t slash = line.find('/');
    if (slash != std::string::npos && line.find("/libhaulserv.so", slash) != std::string::npos)
      found.insert(line.substr(slash));
  }
  return found;
}

// What the registry names for the streaming server's class.
std::string RegisteredLibrary() {
  const std::u16string key = u"CLSID\\" + compat::GuidToString(CLSID_ZrvStreamhaulServer) + u"\\InprocServer32";
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_QUERY_VALUE, &handle) != ERROR_SUCCESS) return {};
  char16_t text[4096] = {};
  DWORD type = 0, bytes = sizeof text - sizeof(char16_t);
  const LSTATUS read = RegQueryValueExW(handle, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes);
  RegCloseKey(handle);
  return read == ERROR_SUCCESS ? compat::Utf16ToUtf8Lossy(text) : std::string();
}

const std::string kOwnLibrary = fs::canonical(HAULSERV_LIBRARY_PATH).string();
const std::string kTone = "/0/music%fftone%2ewav/d/0/audio%ffwav/";

// A folder the host serves: the tone its GET asks for.
void WriteMedia(const TempFolder& media) {
  std::string wav = "RIFF";
  auto le = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) wav += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  const uint32_t samples = 800;
  le(36 + samples * 2, 4);
  wav += "WAVEfmt ";
  le(16, 4), le(1, 2), le(1, 2), le(8000, 4), le(16000, 4), le(2, 2), le(16, 2);
  wav += "data";
  le(samples * 2, 4);
  wav += std::string(samples * 2, '\x10');
  media.Write("music/tone.wav", wav);
}

int Get(uint16_t port, const std::string& target) {
  test::HttpTestClient client(port);
  if (!client.Send("GET " + target + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n")) return 0;
  const auto answer = client.Read();
  return answer ? answer->status : 0;
}

std::string Lines(const std::string& text) { return std::to_string(std::count(text.begin(), text.end(), '\n')); }

TEST(HostStartTest, WithStandardDescriptorsClosedItServesIdleAndStopsWithStatusZero) {
  TempRegistry registry;
  TempFolder media;
  WriteMedia(media);
  const std::set<int> cases[] = {{0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}, {0, 1, 2}};
  for (const std::set<int>& closed : cases) {
    std::string name;
    for (int fd : closed) name += std::to_string(fd) + " ";
    SCOPED_TRACE("closed: " + name);
    StartedHost host(Launch({media.str()}).Closed(closed));
    ASSERT_GT(host.pid(), 0);
    if (!closed.count(1)) {
      ASSERT_TRUE(host.WaitReady()) << host.out();
    }
    uint16_t port = 0;
    ASSERT_TRUE(Eventually([&] { return (port = ListeningPort(host.pid())) != 0; }));
    EXPECT_TRUE(Eventually([&] { return Get(port, kTone) == 200; }));
    // Each closed one holds /dev/null, so nothing the host made since (the wake pipe above
    // all, whose bytes would wake its waits for ever) stands in its place.
    for (int fd : closed) EXPECT_EQ(DescriptorOf(host.pid(), fd), "/dev/null") << "descriptor " << fd;
    const int status = host.End(SIGTERM);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

// A copy of the program elsewhere, its platform libraries found through a relative
// LD_LIBRARY_PATH entry: the library beside them is registered by its absolute path, which
// a run from another folder reaches as well.
TEST(HostStartTest, ALibraryFoundThroughARelativeFolderIsRegisteredByItsAbsolutePath) {
  TempRegistry registry;
  TempFolder media, place;
  WriteMedia(media);
  fs::create_directories(place.File("bin"));
  fs::create_directories(place.File("run"));
  fs::copy_file(HAULSERV_HOST_PROGRAM, place.File("bin/haulserv-host"));
  fs::create_directory_symlink(fs::path(HAULSERV_LIBRARY_PATH).parent_path(), place.File("run/libs"));
  auto run = [&] {
    StartedHost host(
        Launch({media.str()}).Program(place / "bin/haulserv-host").Env({"LD_LIBRARY_PATH=libs"}).In(place / "run"));
    ASSERT_TRUE(host.WaitReady()) << host.Err();
    EXPECT_EQ(host.End(SIGTERM), 0);
  };
  run();
  EXPECT_EQ(RegisteredLibrary(), kOwnLibrary);
  // A relative registration is replaced even where it happens to reach the same file.
  const std::string store = registry.StorePath();
  std::string text = Read(store);
  for (size_t at; (at = text.find(kOwnLibrary)) != std::string::npos;)
    text.replace(at, kOwnLibrary.size(), "libs/" + fs::path(kOwnLibrary).filename().string());
  std::ofstream(store, std::ios::trunc) << text;
  ASSERT_NE(RegisteredLibrary(), kOwnLibrary);
  run();
  EXPECT_EQ(RegisteredLibrary(), kOwnLibrary);
}

// Whatever the registry names (another install's library, a relative path, a file that is
// gone), the host registers and runs the library it was built with, or the one --library names.
TEST(HostStartTest, TheHostRunsItsOwnLibraryOrTheOneItIsGivenWhateverTheRegistryNames) {
  TempRegistry registry;
  TempFolder media, other, decoys;
  WriteMedia(media);
  // Another install of the library, found through a path with a link on it.
  fs::create_directories(other.File("lib"));
  fs::copy_file(HAULSERV_LIBRARY_PATH, other.File("lib/libhaulserv.so.1.0.0"));
  fs::create_symlink("libhaulserv.so.1.0.0", other.File("lib/libhaulserv.so.1"));
  // Its platform libraries where an install keeps them, beside it.
  fs::create_directory_symlink(fs::path(HAULSERV_LIBRARY_PATH).parent_path(), other.File("lib/haulserv"));
  const std::string otherLibrary = fs::canonical(other.File("lib/libhaulserv.so.1")).string();
  // What a relative registration would reach from the folder the host starts in.
  decoys.Write("libs/libhaulserv.so.1", "not a library");

  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), media.str());
    StartedHost host(Launch(args).In(decoys.str()));
    EXPECT_TRUE(host.WaitReady()) << host.Err();
    const std::set<std::string> mapped = MappedLibraries(host.pid());
    EXPECT_EQ(host.End(SIGTERM), 0);
    return mapped;
  };
  auto name = [&](const std::string& from, const std::string& to) {
    const std::string store = registry.StorePath();
    std::string text = Read(store);
    for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
    std::ofstream(store, std::ios::trunc) << text;
  };

  struct Case {
    const char* what;
    std::function<void()> before;
    std::vector<std::string> args;
    std::string runs;
  } const cases[] = {
      {"an empty registry", [] {}, {}, kOwnLibrary},
      {"another install's library, asked for by --library", [] {}, {"--library", other / "lib/libhaulserv.so.1"},
       otherLibrary},
      {"another install's library registered", [] {}, {}, kOwnLibrary},
      {"its own, asked for by a relative --library", [] {}, {"--library", fs::relative(kOwnLibrary, fs::canonical(decoys.path())).string()},
       kOwnLibrary},
      {"a relative path", [&] { name(kOwnLibrary, "libs/libhaulserv.so.1"); }, {}, kOwnLibrary},
      {"a file that is gone", [&] { name(kOwnLibrary, other / "gone/libhaulserv.so.1"); }, {}, kOwnLibrary},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.before();
    EXPECT_EQ(run(c.args), std::set<std::string>{c.runs});
    EXPECT_EQ(RegisteredLibrary(), c.runs);
  }
}

// A library it cannot run ends the start with one line that says why, and status 1.
TEST(HostStartTest, ALibraryItCannotRunEndsTheStartWithOneLineAndStatusOne) {
  TempRegistry registry;
  TempFolder media;
  WriteMedia(media);
  struct Case {
    const char* what;
    std::string store;  // the registry's text, as found
    std::vector<std::string> args;
    const char* says;
  } const cases[] = {
      {"no file at --library", "", {"--library", media / "none.so"}, "no library at"},
      {"an empty --library", "", {"--library", ""}, "no library at"},
      {"a file that is no library", "", {"--library", media / "music/tone.wav"}, "cannot register"},
      {"a registry that cannot be read", "not a registry\n", {}, "cannot register"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(registry.StorePath());
    if (!c.store.empty()) std::ofstream(registry.StorePath()) << c.store;
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), media.str());
    StartedHost host{Launch(args)};
    EXPECT_FALSE(host.WaitReady());
    const int status = host.End();
    const std::string err = host.Err();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(Lines(err), "1") << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
  }
}

// One allocation failing before "ready", wherever it falls (finding the library and the
// program's path, the HTTP engine, the registry, loading the library, exporting, listing the
// folder), either is weathered or ends the host with one line and status 1: never a signal.
TEST(HostStartTest, AShortageBeforeReadyEndsTheHostWithOneLineAndStatusOne) {
  if (haulserv::test::kSanitized) GTEST_SKIP() << "the sanitizers own the allocator the shim would replace";
  TempRegistry registry;
  TempFolder media, work;
  WriteMedia(media);
  media.Write("pictures/a.bmp", std::string("BM") + std::string(60, '\0'));
  const std::string counter = work / "count";
  std::ofstream(counter, std::ios::binary).write(std::string(8, '\0').data(), 8);
  auto launch = [&](int64_t failAt, const std::string& store) {
    return Launch({media.str()})
        .Env({"LD_PRELOAD=" HAULSERV_SHORTAGE_SHIM, "HAULSERV_FAIL_ALLOCATION=" + std::to_string(failAt),
              "HAULSERV_ALLOCATION_COUNT=" + counter, "HAULSERV_REGISTRY=" + store});
  };
  // How many allocations a start takes, with the library registered by it.
  int64_t total = 0;
  {
    StartedHost host(launch(0, registry.path()));
    ASSERT_TRUE(host.WaitReady()) << host.Err();
    std::ifstream(counter, std::ios::binary).read(reinterpret_cast<char*>(&total), sizeof total);
    EXPECT_EQ(host.End(SIGTERM), 0);
  }
  ASSERT_GT(total, 100);
  // Every one of the first, then a spread over the rest; each with the library registered
  // already, and again with a registry the start must write.
  std::vector<int64_t> picks;
  for (int64_t n = 1; n <= 64; ++n) picks.push_back(n);
  constexpr int kSpread = 400;
  for (int i = 1; i <= kSpread; ++i) picks.push_back(64 + (total - 64) * i / kSpread);
  std::map<std::string, int> seen;
  for (size_t i = 0; i < picks.size(); ++i) {
    const int64_t n = picks[i];
    SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total));
    TempFolder fresh;
    StartedHost host(launch(n, i % 2 ? fresh.str() : registry.path()));
    const bool ready = host.WaitReady();
    const int status = host.End(ready ? SIGTERM : 0);
    const std::string err = host.Err();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : -1) << ": "
                                   << err;
    if (ready) {
      ++seen["ready"];
      continue;
    }
    ++seen["status 1"];
    EXPECT_EQ(WEXITSTATUS(status), 1) << err;
    EXPECT_EQ(Lines(err), "1") << err;
    EXPECT_EQ(err.rfind("haulserv-host: ", 0), 0u) << err;
  }
  RecordProperty("allocations_to_ready", static_cast<int>(total));
  RecordProperty("started", seen["ready"]);
  RecordProperty("ended_with_status_1", seen["status 1"]);
  EXPECT_GT(seen["status 1"], 0) << "no failure before ready";
}

}  // namespace
}  // namespace haulhost
