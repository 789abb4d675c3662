// The host with the real library: COM activation of libhaulserv.so, the HTTP server on
// 127.0.0.1 and a real client.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "compat/base/utf.h"
#include "host/program/HostSession.h"
#include "tests/host/HostTestFiles.h"
#include "tests/host/HttpTestClient.h"

extern char** environ;

namespace haulhost {
namespace {

using test::BigEndianSamples;
using test::HttpTestClient;
using test::MakeWav;
using test::TempFolder;

class AddingHook : public CComObjectRootEx<CComMultiThreadModel>,
                   public IResponseHook,
                   public IResponseHeaderHook {
 public:
  BEGIN_COM_MAP(AddingHook)
  COM_INTERFACE_ENTRY(IResponseHook)
  COM_INTERFACE_ENTRY(IResponseHeaderHook)
  END_COM_MAP()
  HRESULT ApplyToHeaders(HttpSvrLib::IHttpResponseHeaders* headers) override {
    return headers->SetHeader("X-Host-Hook", "added");
  }
};

struct Line {
  std::string url, protocolInfo, id, rest;
};

std::vector<Line> Parse(const std::vector<std::string>& lines) {
  std::vector<Line> out;
  for (const auto& l : lines) {
    Line x;
    size_t a = l.find('\t'), b = l.find('\t', a + 1), c = l.find('\t', b + 1);
    x.url = l.substr(0, a);
    x.protocolInfo = l.substr(a + 1, b - a - 1);
    x.id = l.substr(b + 1, c == std::string::npos ? std::string::npos : c - b - 1);
    if (c != std::string::npos) x.rest = l.substr(c + 1);
    out.push_back(x);
  }
  return out;
}

// "http://127.0.0.1:PORT/rest" -> "/rest".
std::string Target(const std::string& url) { return url.substr(url.find('/', 7)); }

std::string Request(const std::string& method, const std::string& url, uint16_t port,
                    const std::string& extra = "", const char* version = "HTTP/1.1") {
  return method + " " + Target(url) + " " + version + "\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
         extra + "\r\n";
}

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HAULSERV_REGISTRY", registry_.path().c_str(), 1);
    WavSpec spec;
    media_.Write("music/tone.wav", MakeWav(spec, 4410 * 2));  // 0.1 s of stereo
    media_.Write("notes.txt", "not published");
  }
  using WavSpec = test::WavSpec;
  TempFolder registry_;
  TempFolder media_;
};

TEST_F(EndToEndTest, ExportsServesAndAppliesTheResponseHook) {
  HostSession session;
  HostOptions options;
  options.folder = media_.Wide();
  options.library = compat::Utf8ToUtf16Lossy(HAULSERV_LIBRARY_PATH);
  std::string error;
  ASSERT_TRUE(session.Start(options, &error)) << error;

  CComObject<AddingHook>* hook = nullptr;
  ASSERT_EQ(CComObject<AddingHook>::CreateInstance(&hook), S_OK);
  CComPtr<IResponseHook> held(hook);
  ASSERT_EQ(session.server()->SetResponseHook(held), S_OK);

  std::vector<std::string> lines, warnings;
  session.ExportAll(&lines, &warnings);
  EXPECT_TRUE(warnings.empty()) << warnings.front();
  auto parsed = Parse(lines);
  const Line* direct = nullptr;
  const Line* lpcm = nullptr;
  for (const auto& l : parsed) {
    EXPECT_EQ(l.id, "music/tone.wav");
    EXPECT_EQ(l.url.rfind(session.BaseUrl(), 0), 0u) << l.url;
    if (l.url.find("/d/") != std::string::npos) direct = &l;
    if (l.protocolInfo.find("audio/L16;rate=44100;channels=2") != std::string::npos) lpcm = &l;
  }
  ASSERT_TRUE(direct);
  ASSERT_TRUE(lpcm);
  EXPECT_EQ(direct->protocolInfo.rfind("http-get:*:audio/wav:", 0), 0u) << direct->protocolInfo;
  EXPECT_NE(lpcm->protocolInfo.find("DLNA.ORG_PN=LPCM"), std::string::npos) << lpcm->protocolInfo;
  EXPECT_NE(lpcm->rest.find("duration=0:00:00.100"), std::string::npos) << lpcm->rest;

  const uint16_t port = static_cast<uint16_t>(std::stoi(session.BaseUrl().substr(17)));
  HttpTestClient client(port);
  ASSERT_TRUE(client.Send(Request("GET", direct->url, port)));
  auto file = client.Read();
  ASSERT_TRUE(file);
  EXPECT_EQ(file->status, 200);
  EXPECT_EQ(file->Header("x-host-hook"), "added");
  EXPECT_EQ(file->body, MakeWav(WavSpec{}, 4410 * 2));

  // Keep-alive: the converted form on the same connection, a byte range of it.
  ASSERT_TRUE(client.Send(Request("GET", lpcm->url, port, "Range: bytes=101-200\r\n")));
  auto range = client.Read();
  ASSERT_TRUE(range);
  EXPECT_EQ(range->status, 206);
  EXPECT_EQ(range->Header("x-host-hook"), "added");
  EXPECT_EQ(range->body, BigEndianSamples(0, 200).substr(101, 100));

  ASSERT_TRUE(client.Send(Request("HEAD", lpcm->url, port)));
  auto head = client.Read(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->Header("content-length"), "17640");

  // Nothing outside the folder: an id that climbs out is not found.
  HttpTestClient escape(port);
  std::string target = Target(direct->url);
  std::string climbing = target.substr(0, target.find("/d/"));
  climbing = climbing.substr(0, climbing.rfind('/') + 1) + "..%ff..%ffetc%ffpasswd" +
             target.substr(target.find("/d/"));
  ASSERT_TRUE(escape.Send(Request("GET", session.BaseUrl() + climbing.substr(1), port)));
  auto refused = escape.Read();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 404);
  session.Stop();
}

// The program itself, copied into a folder of its own, until SIGTERM.
TEST_F(EndToEndTest, TheProgramRunsFromAnotherFolder) {
  TempFolder place;
  const std::string program = place / "haulserv-host";
  std::filesystem::copy_file(HAULSERV_HOST_PROGRAM, program);
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string folder = media_.path();
  char* argv[] = {const_cast<char*>(program.c_str()), folder.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  FILE* lines = ::fdopen(out[0], "r");
  std::vector<std::string> seen;
  bool ready = false;
  char buffer[4096];
  while (!ready && std::fgets(buffer, sizeof buffer, lines)) {
    std::string line(buffer);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (line == "ready")
      ready = true;
    else
      seen.push_back(line);
  }
  ASSERT_TRUE(ready);
  auto parsed = Parse(seen);
  ASSERT_FALSE(parsed.empty());
  std::string url = parsed.front().url;
  const uint16_t port = static_cast<uint16_t>(std::stoi(url.substr(17, url.find('/', 17) - 17)));
  HttpTestClient client(port);
  ASSERT_TRUE(client.Send(Request("GET", url, port, "", "HTTP/1.0")));
  auto r = client.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);

  ::kill(pid, SIGTERM);
  int status = -1;
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::fclose(lines);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace haulhost
