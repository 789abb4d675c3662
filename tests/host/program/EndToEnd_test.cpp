// The host with the real library: COM activation of libhaulserv.so, the HTTP server on
// 127.0.0.1 and a real client.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <latch>
#include <map>
#include <sstream>
#include <thread>


#include "compat/base/utf.h"
#include "host/program/HostSession.h"
#include "tests/host/HostTestFiles.h"
#include "tests/host/HttpTestClient.h"
#include "tests/host/program/ChildProgram.h"
#include "tests/host/program/JpegReading.h"
#include "tests/support/Eventually.h"
#include "tests/support/images/PngFixture.h"

// These tests run the host against the real library, first inside the test process through
// HostSession and then as the separate haulserv-host program, and check what HTTP clients receive.
// Test files are written before the host starts, because its resource lines are exported at the
// start and the tests take their URLs from those lines. Parse and Resources turn the lines into
// records, the project's own client, curl, ffprobe or ffmpeg fetches the URLs, and the bodies are
// compared with bytes computed from the source files or with decoded pixels. The fixtures share
// one pattern: a registry and a media folder that outlive the session, with derived fixtures
// adding their files before the common setup runs. The last tests stop the program while work is
// in flight and move the streaming server to new HTTP servers.
extern char** environ;

namespace haulhost {
namespace {

using test::BigEndianSamples;
using test::HttpTestClient;
using test::MakeWav;
using test::RunProgram;
using test::SignalAndReap;
using test::TempFolder;

// A response hook that marks the answers it sees with one extra header. Tests look for that header
// on direct, converted, ranged and HEAD answers, which shows that the hook took part in each of
// those paths.
class AddingHook : public CComObjectRootEx<CComMultiThreadModel>,
                   public IResponseHook,
                   public IResponseHeaderHook {
 public:
  // SetResponseHook is handed only the IResponseHook pointer, so the map entry for
  // IResponseHeaderHook is what lets a QueryInterface on that pointer reach ApplyToHeaders.
  BEGIN_COM_MAP(AddingHook)
  COM_INTERFACE_ENTRY(IResponseHook)
  COM_INTERFACE_ENTRY(IResponseHeaderHook)
  END_COM_MAP()
  HRESULT ApplyToHeaders(HttpSvrLib::IHttpResponseHeaders* headers) override {
    return headers->SetHeader("X-Host-Hook", "added");
  }
};

// One exported line split at its tabs; rest keeps the remaining name=value fields joined by tabs
// and is empty when the line has three fields.
struct Line {
  std::string url, protocolInfo, id, rest;
};

std::vector<Line> Parse(const std::vector<std::string>& lines) {
  std::vector<Line> out;
  for (const auto& l : lines) {
    Line x;
    // A line needs at least two tabs. The third is optional: without it c is npos, the id runs to
    // the end of the line and rest stays empty.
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

// Builds a request head that ends in its blank line, so extra must be empty or consist of whole
// header lines, each closed by CRLF. A caller that sends a body appends it to the result.
std::string Request(const std::string& method, const std::string& url, uint16_t port,
                    const std::string& extra = "", const char* version = "HTTP/1.1") {
  return method + " " + Target(url) + " " + version + "\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
         extra + "\r\n";
}

// The fixture for tests that start a session or the program themselves: it only prepares the
// folder, with one file that must be exported and one that must not.
class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WavRecipe recipe;
    media_.Write("music/tone.wav", MakeWav(recipe, 4410 * 2));  // 0.1 s of stereo
    media_.Write("notes.txt", "not published");
  }
  using WavRecipe = test::WavRecipe;
  // Members are destroyed in reverse order, so the registry outlives the folder, and both outlive
  // any session a test body creates as a local.
  haulserv::test::TempRegistry registry_;
  TempFolder media_;
};

// Follows one WAV through the whole chain: exported lines, the file as it is, a byte range and a
// HEAD of its LPCM form on the same connection, and at last an id that tries to leave the folder.
TEST_F(EndToEndTest, ExportsServesAndAppliesTheResponseHook) {
  HostSession session;
  HostOptions options;
  options.folder = media_.Wide();
  options.library = compat::Utf8ToUtf16Lossy(HAULSERV_LIBRARY_PATH);
  std::string error;
  ASSERT_TRUE(session.Start(options, &error)) << error;

  CComObject<AddingHook>* hook = nullptr;
  ASSERT_EQ(CComObject<AddingHook>::CreateInstance(&hook), S_OK);
  // As in ATL, CreateInstance returns an object whose reference count is still zero, so this
  // pointer takes the first reference and its release lets the hook go.
  CComPtr<IResponseHook> held(hook);
  ASSERT_EQ(session.server()->SetResponseHook(held), S_OK);

  std::vector<std::string> lines, warnings;
  session.ExportAll(&lines, &warnings);
  EXPECT_TRUE(warnings.empty()) << warnings.front();
  auto parsed = Parse(lines);
  // Both pointers lead into parsed, which must therefore stay unchanged for the rest of the test.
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
  // 4410 * 2 samples are 4410 frames of two channels, and 4410 / 44100 gives 0.1 seconds.
  EXPECT_NE(lpcm->rest.find("duration=0:00:00.100"), std::string::npos) << lpcm->rest;

  const uint16_t port = static_cast<uint16_t>(std::stoi(session.BaseUrl().substr(17)));
  HttpTestClient client(port);
  ASSERT_TRUE(client.Send(Request("GET", direct->url, port)));
  auto file = client.Read();
  ASSERT_TRUE(file);
  EXPECT_EQ(file->status, 200);
  EXPECT_EQ(file->Header("x-host-hook"), "added");
  EXPECT_EQ(file->body, MakeWav(WavRecipe{}, 4410 * 2));

  // Keep-alive: the converted form on the same connection, a byte range of it.
  ASSERT_TRUE(client.Send(Request("GET", lpcm->url, port, "Range: bytes=101-200\r\n")));
  auto range = client.Read();
  ASSERT_TRUE(range);
  EXPECT_EQ(range->status, 206);
  EXPECT_EQ(range->Header("x-host-hook"), "added");
  // The range starts at an odd offset, in the second byte of a 16-bit sample, so a converter that
  // can only begin on whole samples fails here. Bytes 101 to 200, both included, are 100 bytes.
  EXPECT_EQ(range->body, BigEndianSamples(0, 200).substr(101, 100));

  ASSERT_TRUE(client.Send(Request("HEAD", lpcm->url, port)));
  auto head = client.Read(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  // 8820 samples of two bytes are 17640 bytes: the length of the converted form is known without
  // converting the body.
  EXPECT_EQ(head->Header("content-length"), "17640");

  // Nothing outside the folder: an id that climbs out is not found.
  HttpTestClient escape(port);
  // Swaps only the id segment of a working URL and keeps the rest, so that a refusal can come from
  // the id alone. A slash inside an id is written "%ff", which is why the last plain slash before
  // "/d/" marks where the id begins; the id asked for is "../../etc/passwd".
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

// WAVE_FORMAT_EXTENSIBLE files with the PCM sub-format are offered and served as LPCM, the
// samples big-endian as for the plain header; the file itself is served as it is.
TEST_F(EndToEndTest, ExtensibleWavIsServedAsLpcm) {
  // Each case pairs a channel count and rate with the MIME type its LPCM form must carry; the same
  // string is used both to find the resource and to check the Content-Type.
  struct Case {
    const char* id;
    uint16_t channels;
    uint32_t rate;
    const char* mime;
  } const cases[] = {
      {"music/extensible-stereo.wav", 2, 44100, "audio/L16;rate=44100;channels=2"},
      {"music/extensible-mono.wav", 1, 48000, "audio/L16;rate=48000;channels=1"},
  };
  // The count covers all channels: 4800 samples are 9600 bytes in both cases, 2400 stereo frames
  // or 4800 mono ones.
  const size_t kSamples = 4800;
  std::map<std::string, std::string> files;
  for (const Case& c : cases) {
    WavRecipe recipe;
    recipe.format = 0xFFFE;
    recipe.channels = c.channels;
    recipe.rate = c.rate;
    // The speaker bits of the extensible header: 4 is front centre for mono, 3 is front left (1)
    // plus front right (2) for stereo.
    recipe.channelMask = c.channels == 1 ? 4 : 3;
    // The exact file bytes are kept per id, because the direct URL is later compared with the
    // whole file, header included.
    files[c.id] = MakeWav(recipe, kSamples);
    media_.Write(c.id, files[c.id]);
  }
  HostSession session;
  HostOptions options;
  options.folder = media_.Wide();
  options.library = compat::Utf8ToUtf16Lossy(HAULSERV_LIBRARY_PATH);
  std::string error;
  ASSERT_TRUE(session.Start(options, &error)) << error;
  std::vector<std::string> lines, warnings;
  session.ExportAll(&lines, &warnings);
  EXPECT_TRUE(warnings.empty()) << warnings.front();
  const auto parsed = Parse(lines);
  const uint16_t port = static_cast<uint16_t>(std::stoi(session.BaseUrl().substr(17)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const Line* direct = nullptr;
    const Line* lpcm = nullptr;
    for (const auto& l : parsed) {
      // One listing covers the files of both cases and the fixture's tone.wav, so lines of other
      // ids must be passed over before the form is looked at.
      if (l.id != c.id) continue;
      if (l.url.find("/d/") != std::string::npos) direct = &l;
      if (l.protocolInfo.find(c.mime) != std::string::npos) lpcm = &l;
    }
    ASSERT_TRUE(direct);
    ASSERT_TRUE(lpcm);
    EXPECT_NE(lpcm->protocolInfo.find("DLNA.ORG_PN=LPCM"), std::string::npos) << lpcm->protocolInfo;
    EXPECT_NE(lpcm->rest.find("bitsPerSample=16"), std::string::npos) << lpcm->rest;

    HttpTestClient client(port);
    ASSERT_TRUE(client.Send(Request("GET", lpcm->url, port)));
    auto whole = client.Read();
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->Header("content-type"), c.mime);
    // Compared inside EXPECT_TRUE so that a failure reports a length and not thousands of binary
    // bytes.
    EXPECT_TRUE(whole->body == BigEndianSamples(0, kSamples)) << whole->body.size() << " bytes";

    ASSERT_TRUE(client.Send(Request("GET", lpcm->url, port, "Range: bytes=101-200\r\n")));
    auto range = client.Read();
    ASSERT_TRUE(range);
    EXPECT_EQ(range->status, 206);
    EXPECT_EQ(range->body, BigEndianSamples(0, kSamples).substr(101, 100));

    ASSERT_TRUE(client.Send(Request("GET", direct->url, port)));
    auto file = client.Read();
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, 200);
    EXPECT_TRUE(file->body == files[c.id]);
  }
  session.Stop();
}

// A file that cannot be opened reads as an empty string, so a caller that must tell a missing file
// from an empty one has to ask the file system.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// The program itself, copied into a folder of its own, until SIGTERM or SIGINT. Its own folder
// is where the library looks for the logging configuration: with one there, the inspection of
// a picture leaves its trace lines in the error log beside the program.
TEST_F(EndToEndTest, TheProgramRunsFromAnotherFolder) {
  // Broken on purpose: the inspection of this picture is what writes the trace lines looked for in
  // the log, and the file must still be listed in its direct form.
  media_.Write("pictures/broken.png", "not a picture at all");
  struct Case {
    const char* what;
    int signal;
    bool logConfiguration;
  } const cases[] = {
      {"SIGTERM, with a logging configuration beside it", SIGTERM, true},
      {"SIGINT, without one", SIGINT, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder place;
    // Each case gets a new folder, so a log found there at the end was written by this run.
    const std::string program = place / "haulserv-host";
    std::filesystem::copy_file(HAULSERV_HOST_PROGRAM, program);
    // The copy has to be executable by this user whatever mode the built program has.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    if (c.logConfiguration)
      place.Write("zorv.middle.Haulserv.applog.xml",
                  "<config><FILTERLIST><FILTER subject=\"Default\" minLevel=\"0\" maxLevel=\"4\"/>"
                  "</FILTERLIST></config>");
    // The pipe carries the program's standard output. The child puts the write end on descriptor 1
    // and closes its copy of the read end, while its standard error stays that of the test.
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
    // The loop must stop at "ready": the program then goes on serving without closing its output,
    // and a further fgets would block. It also ends at end of file, when the program exits early;
    // that can be seen only because the parent closed its own write end above.
    while (!ready && std::fgets(buffer, sizeof buffer, lines)) {
      std::string line(buffer);
      if (!line.empty() && line.back() == '\n') line.pop_back();
      if (line == "ready")
        ready = true;
      else
        seen.push_back(line);
    }
    EXPECT_TRUE(ready);

    // One line per resource: URL, protocolInfo, id, then name=value for each other attribute.
    std::map<std::string, int> perId;
    for (const std::string& line : seen) {
      SCOPED_TRACE(line);
      // Split again by hand, since Parse takes for granted that a line has its three fields and
      // this is the test that proves it.
      std::vector<std::string> fields;
      std::istringstream split(line);
      for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
      ASSERT_GE(fields.size(), 3u);
      EXPECT_EQ(fields[0].rfind("http://127.0.0.1:", 0), 0u);
      EXPECT_EQ(fields[1].rfind("http-get:*:", 0), 0u);
      ++perId[fields[2]];
      for (size_t i = 3; i < fields.size(); ++i) {
        // The position must be above 0, so that the name is not empty. npos would pass that check
        // too, hence the second one.
        EXPECT_GT(fields[i].find('='), 0u);
        EXPECT_NE(fields[i].find('='), std::string::npos);
      }
    }
    // The WAV directly and as LPCM; the broken picture directly only; the text file not at all.
    EXPECT_EQ(perId, (std::map<std::string, int>{{"music/tone.wav", 2}, {"pictures/broken.png", 1}}));

    if (ready) {
      std::string url = Parse(seen).front().url;
      // The program chooses its port, so it is read from a printed URL: the digits between
      // character 17 and the next slash.
      const uint16_t port = static_cast<uint16_t>(std::stoi(url.substr(17, url.find('/', 17) - 17)));
      HttpTestClient client(port);
      ASSERT_TRUE(client.Send(Request("GET", url, port, "", "HTTP/1.0")));
      auto r = client.Read();
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 200);
    }

    // The program is reaped before its output is closed, because a write to a pipe without a
    // reader raises SIGPIPE and would spoil the exit status. The log is read after that, when the
    // program can add nothing more to it.
    const int status = SignalAndReap(pid, c.signal);
    std::fclose(lines);
    // True only when the program caught the signal and returned by itself. The default action of
    // SIGTERM or SIGINT, or the SIGKILL sent after too long a wait, would show as death by a
    // signal.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const std::string log = ReadFile(place / "zorv.log");
    if (c.logConfiguration) {
      EXPECT_NE(log.find("[CImageConverter][SetImage]start"), std::string::npos) << log;
      EXPECT_NE(log.find("[CImageConverter][SetImage]end"), std::string::npos) << log;
    } else {
      EXPECT_FALSE(std::filesystem::exists(place / "zorv.log"));
    }
  }
}

// Start-up refusals, told apart by exit code: 2 for a command line that makes no sense, 1 for a
// sound command line whose folder, address or library cannot be used, and 0 for help, whose usage
// text is also looked for on standard error.
TEST_F(EndToEndTest, TheProgramRefusesWhatItCannotRun) {
  const std::string folder = media_.path();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int exitCode;
    std::string message;  // a part of what it writes on stderr
  } const cases[] = {
      {"no folder", {}, 2, "no folder given"},
      {"an option without its value", {folder, "--port"}, 2, "--port needs a number"},
      {"a port out of range", {folder, "--port", "70000"}, 2, "not a port: 70000"},
      {"a port that is no number", {folder, "--port", "80a"}, 2, "not a port: 80a"},
      {"an unknown option", {folder, "--verbose"}, 2, "unknown option --verbose"},
      {"two folders", {folder, folder}, 2, "one folder only"},
      {"a folder that is not there", {folder + "/nothing"}, 1, "not a folder"},
      {"a file for a folder", {folder + "/notes.txt"}, 1, "not a folder"},
      {"an address that is none", {folder, "--listen", "not-an-address"}, 1, "not an IP address: not-an-address"},
      {"a library that is not there", {folder, "--library", folder + "/libnothing.so"}, 1,
       "no library at " + folder + "/libnothing.so"},
      {"help", {"--help"}, 0, "usage: haulserv-host FOLDER"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {HAULSERV_HOST_PROGRAM};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // RunProgram's own time limit matters here: a program that wrongly accepted its arguments
    // would go on serving, and is then killed and reported as timed out.
    auto run = RunProgram(args);
    ASSERT_TRUE(run.started);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("ready"), std::string::npos) << run.out;
  }
}

// ---------------------------------------------------------------------------------------------
// The sample folder served in process to outside clients: curl, ffprobe, ffmpeg, a JPEG reader.

using test::DecodedJpeg;
using test::DecodeJpeg;

// An exported line with its attributes looked up by name. Whether a URL is direct is read from its
// "/d/" segment; a folder called d in the id cannot imitate it, since a slash inside an id is
// escaped.
struct Resource {
  std::string url, protocolInfo, id;
  std::map<std::string, std::string> attributes;
  bool direct() const { return url.find("/d/") != std::string::npos; }
  // Field 0 to 3 of the protocolInfo; the fourth is all that follows the third ':'.
  std::string Field(int n) const {
    size_t from = 0;
    // Each round moves behind the next colon. For "http-get:*:audio/wav:X" field 2 is "audio/wav"
    // and field 3 is "X", with any further colons left in it. The string must have its three
    // colons: a failed find gives npos, and npos + 1 wraps to 0.
    for (int i = 0; i < n; ++i) from = protocolInfo.find(':', from) + 1;
    return n == 3 ? protocolInfo.substr(from) : protocolInfo.substr(from, protocolInfo.find(':', from) - from);
  }
  bool Has(const std::string& name) const { return attributes.count(name) != 0; }
};

std::vector<Resource> Resources(const std::vector<std::string>& lines) {
  std::vector<Resource> out;
  for (const auto& line : Parse(lines)) {
    Resource r{line.url, line.protocolInfo, line.id, {}};
    std::istringstream rest(line.rest);
    std::string pair;
    while (std::getline(rest, pair, '\t')) {
      // Split at the first "=" only, so a value may contain more of them; a field without one is
      // dropped.
      size_t eq = pair.find('=');
      if (eq != std::string::npos) r.attributes[pair.substr(0, eq)] = pair.substr(eq + 1);
    }
    out.push_back(std::move(r));
  }
  return out;
}

// The samples of a WAV's data chunk as 16-bit little-endian bytes, and the same big-endian.
std::string WavData(const std::string& wav) {
  // Skips the 12 bytes of "RIFF", the size and "WAVE", then walks from chunk to chunk. Header size
  // is not assumed, so plain and extensible files both work.
  size_t at = 12;
  while (at + 8 <= wav.size()) {
    // Little-endian, byte by byte. The casts through uint8_t keep bytes above 127 from being
    // sign-extended, and the top byte is widened to unsigned before its shift so that it cannot
    // run into the sign bit of an int.
    const uint32_t size = static_cast<uint8_t>(wav[at + 4]) | static_cast<uint8_t>(wav[at + 5]) << 8 |
                          static_cast<uint8_t>(wav[at + 6]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(wav[at + 7])) << 24;
    if (wav.compare(at, 4, "data") == 0) return wav.substr(at + 8, size);
    // Chunks start at even offsets, so an odd size is followed by a padding byte that the size
    // does not count: a chunk of 5 bytes moves the position by 8 + 5 + 1 = 14.
    at += 8 + size + (size & 1);
  }
  return std::string();
}

std::string Swapped16(std::string bytes) {
  // The bound i + 1 leaves a trailing odd byte where it is and makes an empty string a no-op.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
  return bytes;
}

// One curl run: its exit code tells whether the transfer worked, while status is the HTTP code and
// stays 0 when curl printed none.
struct CurlAnswer {
  int exitCode = -1;
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body, error;
  std::string Header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
  }
};

// Head and body go to files in a folder made for this call, so that standard output holds nothing
// but the status code. Curl's own limit of 10 seconds is below RunProgram's 20, so a stalled
// transfer ends as a curl error with a message and not as a killed process.
CurlAnswer Curl(const std::string& url, const std::vector<std::string>& options) {
  TempFolder out;
  std::vector<std::string> args = {"curl", "-sS", "--max-time", "10", "--http1.1", "-D", out / "head",
                                   "-o", out / "body", "-w", "%{http_code}"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(url);
  auto run = RunProgram(args);
  CurlAnswer answer;
  answer.exitCode = run.exitCode;
  answer.error = run.err;
  // stoi throws on text without a number, so a curl that failed before printing leaves the status
  // at 0.
  if (!run.out.empty() && std::isdigit(static_cast<unsigned char>(run.out[0]))) answer.status = std::stoi(run.out);
  std::istringstream head(ReadFile(out / "head"));
  std::string line;
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    // The file can hold several heads, for example an interim answer before the final one.
    // Clearing at each status line leaves the headers of the last head only.
    if (line.rfind("HTTP/", 0) == 0) answer.headers.clear();
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t value = line.find_first_not_of(' ', colon + 1);
    // A header repeated within one head keeps its last value, and one without a value is stored as
    // empty.
    answer.headers[name] = value == std::string::npos ? std::string() : line.substr(value);
  }
  answer.body = ReadFile(out / "body");
  return answer;
}

// A body fetched with the project's own test client: status and bytes.
std::optional<test::HttpTestResponse> Get(uint16_t port, const std::string& url, const std::string& extra = "") {
  // Opens a new connection for each call, so calls from several threads do not share a client. No
  // value means that the connection, the send or the read failed.
  HttpTestClient client(port);
  if (!client.connected() || !client.Send(Request("GET", url, port, extra))) return std::nullopt;
  return client.Read();
}

// Serves the sample folder from a session inside the test process, with the marking hook
// installed, so tests start from a parsed list of resources and a port.
class ServedSamplesTest : public ::testing::Test {
 protected:
  // The order matters: only what is in the folder when ExportAll runs gets into resources_.
  // Derived fixtures therefore write their files first and call this afterwards. When an ASSERT
  // fails here, googletest skips the test body.
  void SetUp() override {
    auto made = RunProgram({HAULSERV_SAMPLE_WRITER, media_.path()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    test::WavRecipe mono;
    mono.channels = 1;
    mono.rate = 48000;
    // 12000 samples of one channel at 48000 per second last 0.25 seconds, the duration ffprobe is
    // later expected to report.
    media_.Write("music/mono.wav", MakeWav(mono, 12000));  // 0.25 s

    HostOptions options;
    options.folder = media_.Wide();
    options.library = compat::Utf8ToUtf16Lossy(HAULSERV_LIBRARY_PATH);
    std::string error;
    ASSERT_TRUE(session_.Start(options, &error)) << error;
    CComObject<AddingHook>* hook = nullptr;
    ASSERT_EQ(CComObject<AddingHook>::CreateInstance(&hook), S_OK);
    // This pointer goes away when SetUp returns, yet the tests expect the hook's header long after
    // that, so the reference that keeps the hook alive has to be the server's.
    CComPtr<IResponseHook> held(hook);
    ASSERT_EQ(session_.server()->SetResponseHook(held), S_OK);

    std::vector<std::string> lines, warnings;
    session_.ExportAll(&lines, &warnings);
    for (const auto& w : warnings) ADD_FAILURE() << w;
    resources_ = Resources(lines);
    port_ = static_cast<uint16_t>(std::stoi(session_.BaseUrl().substr(17)));
  }

  // The resource of id whose URL is direct, or whose MIME type is the one given.
  const Resource* Find(const std::string& id, const std::string& mimeOrDirect) const {
    // Returns the first match or null, so callers assert before they use it. A MIME type matches
    // non-direct forms only: a direct form that has the same type is not returned for it.
    for (const auto& r : resources_)
      if (r.id == id && (mimeOrDirect == "direct" ? r.direct() : !r.direct() && r.Field(2) == mimeOrDirect)) return &r;
    return nullptr;
  }
  // What the URL must give: the file itself for a direct URL, its samples big-endian for LPCM.
  std::string Expected(const Resource& r) const {
    // The second form works for 16-bit WAV files only, since it swaps the bytes of the data chunk
    // in pairs. Pictures are compared with the file by the tests themselves.
    std::string file = ReadFile(media_ / r.id);
    return r.direct() ? file : Swapped16(WavData(file));
  }

  haulserv::test::TempRegistry registry_;
  TempFolder media_;
  // Declared after the registry and the folder, so the session is destroyed before either of them.
  HostSession session_;
  std::vector<Resource> resources_;
  uint16_t port_ = 0;
};

// A byte position: absolute, or counted from the size of the resource.
struct Pos {
  // Lets one table serve resources of different sizes. For 352800 bytes, {-1, true} is the last
  // byte, 352799, and {10, true} is 352810, beyond the end.
  int64_t offset;
  bool fromSize = false;
  int64_t At(int64_t size) const { return fromSize ? size + offset : offset; }
};

// One request and the answer expected for it. The requested range and the served range are
// separate because the server may shorten the first: a last byte past the end is moved to the last
// byte there is.
struct FetchCase {
  const char* name;
  bool head;
  std::optional<Pos> first, last;  // "Range: bytes=first-last"; no first: no range; no last: open
  bool askFeatures;
  int status;
  Pos servedFirst, servedLast;  // the bytes of a 200 or 206, last included
};

// curl with HEAD, byte ranges and the content-features request on one URL whose whole body is
// known.
void CheckFetchesWithCurl(const Resource& r, const std::string& all) {
  const Pos kStart{0}, kLast{-1, true};
  // With 352800 bytes, "last byte at the end" asks for 352790-352800 and must get the ten bytes
  // 352790-352799. A first byte equal to the size already lies outside and gives 416; for the
  // cases of status 416 the two served positions are not read.
  const FetchCase cases[] = {
      {"whole", false, {}, {}, false, 200, kStart, kLast},
      {"HEAD", true, {}, {}, false, 200, kStart, kLast},
      {"from", false, Pos{100}, {}, false, 206, Pos{100}, kLast},
      {"from-to", false, Pos{100}, Pos{4099}, false, 206, Pos{100}, Pos{4099}},
      {"a single byte", false, Pos{7}, Pos{7}, false, 206, Pos{7}, Pos{7}},
      {"last byte past the end", false, Pos{100}, Pos{5000, true}, false, 206, Pos{100}, kLast},
      {"last byte at the end", false, Pos{-10, true}, Pos{0, true}, false, 206, Pos{-10, true}, kLast},
      {"first byte at the end", false, Pos{0, true}, {}, false, 416, kStart, kStart},
      {"first byte past the end", false, Pos{10, true}, Pos{20, true}, false, 416, kStart, kStart},
      {"content features", false, {}, {}, true, 200, kStart, kLast},
      {"HEAD of a range with content features", true, Pos{50}, Pos{149}, true, 206, Pos{50}, Pos{149}},
  };
  const int64_t size = static_cast<int64_t>(all.size());
  // The fixed range 100-4099 has to lie wholly inside the body, or it would be cut short and no
  // longer test an exact end.
  ASSERT_GT(size, 4200) << r.url;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " of " + r.url);
    std::vector<std::string> options;
    // With -I curl sends HEAD; the head is still written to the file that the header checks read.
    if (c.head) options.push_back("-I");
    if (c.first)
      options.insert(options.end(), {"-H", "Range: bytes=" + std::to_string(c.first->At(size)) + "-" +
                                               (c.last ? std::to_string(c.last->At(size)) : "")});
    if (c.askFeatures) options.insert(options.end(), {"-H", "getcontentFeatures.dlna.org: 1"});
    auto answer = Curl(r.url, options);
    ASSERT_EQ(answer.exitCode, 0) << answer.error;
    ASSERT_EQ(answer.status, c.status);
    if (c.status >= 400) {
      EXPECT_EQ(answer.Header("content-length"), "0");
      // A 416 tells the length the client may ask within.
      EXPECT_EQ(answer.Header("content-range"), c.status == 416 ? "bytes */" + std::to_string(size) : "");
      EXPECT_EQ(answer.body, "");
      continue;
    }
    const int64_t first = c.servedFirst.At(size), last = c.servedLast.At(size);
    // Both ends are included, so 100 to 4099 are 4000 bytes. This is checked for HEAD as well,
    // where the length describes a body that is not sent.
    EXPECT_EQ(answer.Header("content-length"), std::to_string(last - first + 1));
    // With -I curl writes the head where the body would go.
    if (!c.head) {
      EXPECT_TRUE(answer.body == all.substr(first, last - first + 1))
          << answer.body.size() << " bytes, not the expected ones";
    }
    EXPECT_EQ(answer.Header("content-range"),
              c.status == 206 ? "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                    std::to_string(size)
                              : std::string());
    EXPECT_EQ(answer.Header("content-type"), r.Field(2));
    // Expected on every 200 and 206 here, whether or not the request asked for it: askFeatures
    // only adds the request header.
    EXPECT_EQ(answer.Header("contentfeatures.dlna.org"), r.Field(3));
    EXPECT_NE(answer.Header("transfermode.dlna.org"), "");
    EXPECT_EQ(answer.Header("x-host-hook"), "added");
  }
}

// For the direct form the body is the WAV with its header; for LPCM it is the data chunk alone,
// with the bytes of each sample swapped.
TEST_F(ServedSamplesTest, CurlFetchesDirectAndLpcmAudio) {
  for (const char* form : {"direct", "audio/L16;rate=44100;channels=2"}) {
    const Resource* r = Find("music/tone.wav", form);
    ASSERT_TRUE(r) << form;
    CheckFetchesWithCurl(*r, Expected(*r));
  }
}

// The picture served as it is, directly and through the image reader.
TEST_F(ServedSamplesTest, CurlFetchesUnconvertedPictures) {
  for (const char* form : {"direct", "image/png"}) {
    const Resource* r = Find("pictures/picture.png", form);
    ASSERT_TRUE(r) << form;
    CheckFetchesWithCurl(*r, ReadFile(media_ / r->id));
  }
}

// Time seek through the real host and the LPCM transcoder: chunked for HTTP/1.1, delimited by
// closing the connection for HTTP/1.0, the bytes from the frame of the start time.
TEST_F(ServedSamplesTest, TimeSeekOnLpcmIsChunkedOrCloseDelimited) {
  const Resource* lpcm = Find("music/tone.wav", "audio/L16;rate=44100;channels=2");
  ASSERT_TRUE(lpcm);
  const Resource* direct = Find("music/tone.wav", "direct");
  ASSERT_TRUE(direct);
  // Two seconds at 44100 frames of four bytes are 2 * 176400 = 352800 bytes, and the offsets in
  // the table follow from the same rate: 0.5 s is byte 88200, leaving 264600 bytes to the end.
  const std::string all = Expected(*lpcm);
  ASSERT_EQ(all.size(), 352800u);  // two seconds
  // The end time is exclusive: 1.0 to 1.5 s covers bytes 176400 to 264599, which are 88200. That
  // makes 1-1 an empty span, refused with 416 like a start at or past the duration, while an end
  // before the start counts as malformed and gives 400. The answer repeats the time notation of
  // the request.
  struct Case {
    const char* what;
    const Resource* resource;
    const char* version;
    std::string headers;
    int status;
    std::string answer;  // the TimeSeekRange.dlna.org of the answer
    size_t from, count;
  } const cases[] = {
      {"an open end over HTTP/1.1", lpcm, "HTTP/1.1", "TimeSeekRange.dlna.org: npt=0.5-\r\n", 200,
       "npt=0.50-2.00/2.00 bytes=88200-352799/352800", 88200, 264600},
      {"an open end over HTTP/1.0", lpcm, "HTTP/1.0", "TimeSeekRange.dlna.org: npt=0.5-\r\n", 200,
       "npt=0.50-2.00/2.00 bytes=88200-352799/352800", 88200, 264600},
      {"hours, minutes and seconds with an end", lpcm, "HTTP/1.1",
       "TimeSeekRange.dlna.org: npt=0:00:01.000-0:00:01.500\r\n", 200,
       "npt=00:00:01.000-00:00:01.500/00:00:02.000 bytes=176400-264599/352800", 176400, 88200},
      {"a span without a frame", lpcm, "HTTP/1.1", "TimeSeekRange.dlna.org: npt=1-1\r\n", 416, "", 0, 0},
      {"a start past the duration", lpcm, "HTTP/1.1", "TimeSeekRange.dlna.org: npt=3-\r\n", 416, "", 0, 0},
      {"a start at the duration", lpcm, "HTTP/1.1", "TimeSeekRange.dlna.org: npt=2-\r\n", 416, "", 0, 0},
      {"an end before the start", lpcm, "HTTP/1.1", "TimeSeekRange.dlna.org: npt=1.5-1\r\n", 400, "", 0, 0},
      {"a speed the transcoder cannot play", lpcm, "HTTP/1.1",
       "TimeSeekRange.dlna.org: npt=0-\r\nPlaySpeed.dlna.org: speed=2\r\n", 416, "", 0, 0},
      {"the file served as it is", direct, "HTTP/1.1", "TimeSeekRange.dlna.org: npt=0.5-\r\n", 406, "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpTestClient client(port_);
    ASSERT_TRUE(client.Send(Request("GET", c.resource->url, port_, c.headers, c.version)));
    auto answer = client.Read();
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, c.status);
    if (c.status != 200) {
      EXPECT_EQ(answer->Header("content-length"), "0");
      EXPECT_EQ(answer->body, "");
      continue;
    }
    EXPECT_EQ(answer->Header("timeseekrange.dlna.org"), c.answer);
    // The length is not announced, so the end of the body has to be marked in another way.
    // HTTP/1.0 has no chunked coding, so there the connection is closed, which also rules out
    // keep-alive.
    EXPECT_FALSE(answer->Has("content-length"));
    const bool http10 = std::string(c.version) == "HTTP/1.0";
    EXPECT_EQ(answer->chunked, !http10);
    EXPECT_EQ(answer->keepAlive, !http10);
    EXPECT_TRUE(answer->body == all.substr(c.from, c.count)) << answer->body.size() << " bytes";
  }
}

// Checks with independent readers that the announced format matches the bytes. Raw LPCM has no
// header of its own, so its rate and channel count have to come from the Content-Type.
TEST_F(ServedSamplesTest, FfprobeAndFfmpegReadTheDirectAndTheLpcmAudio) {
  struct AudioCase {
    const char* id;
    const char* form;  // "direct" or the MIME type of the converted form
    int rate, channels;
    double seconds;
  } const cases[] = {
      {"music/tone.wav", "direct", 44100, 2, 2.0},
      {"music/tone.wav", "audio/L16;rate=44100;channels=2", 44100, 2, 2.0},
      {"music/mono.wav", "direct", 48000, 1, 0.25},
      {"music/mono.wav", "audio/L16;rate=48000;channels=1", 48000, 1, 0.25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.form);
    const Resource* r = Find(c.id, c.form);
    ASSERT_TRUE(r);
    // ffprobe takes rw_timeout in microseconds, so a stalled connection ends after 10 seconds,
    // before RunProgram's limit of 20.
    auto probe = RunProgram({"ffprobe", "-v", "error", "-rw_timeout", "10000000", "-show_entries",
                             "stream=sample_rate,channels:format=duration", "-of", "default=noprint_wrappers=1",
                             r->url});
    ASSERT_EQ(probe.exitCode, 0) << probe.err;
    std::map<std::string, std::string> found;
    std::istringstream lines(probe.out);
    std::string line;
    while (std::getline(lines, line))
      if (line.find('=') != std::string::npos) found[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    EXPECT_EQ(found["sample_rate"], std::to_string(c.rate));
    EXPECT_EQ(found["channels"], std::to_string(c.channels));
    ASSERT_FALSE(found["duration"].empty()) << probe.out;
    // The assertion before this keeps stod from throwing on an empty string.
    EXPECT_NEAR(std::stod(found["duration"]), c.seconds, 0.01) << probe.out;

    auto decode = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-rw_timeout", "10000000", "-i", r->url, "-f",
                              "s16le", "-c:a", "pcm_s16le", "pipe:1"});
    ASSERT_EQ(decode.exitCode, 0) << decode.err;
    // Both forms must decode to the same little-endian samples: ffmpeg undoes the big-endian order
    // of the LPCM form, so the file's data chunk serves as it is.
    const std::string samples = WavData(ReadFile(media_ / c.id));
    ASSERT_EQ(decode.out.size(), samples.size());
    EXPECT_TRUE(decode.out == samples) << "decoded samples differ from the WAV's";
  }
}

// The fitted size a "resolution" attribute announces.
std::pair<int, int> Resolution(const Resource& r) {
  // A missing or malformed attribute gives -1 by -1, which no decoded picture can equal, so the
  // comparison fails instead of passing unnoticed.
  auto it = r.attributes.find("resolution");
  if (it == r.attributes.end()) return {-1, -1};
  size_t x = it->second.find('x');
  if (x == std::string::npos) return {-1, -1};
  // atoi stops at the first character that is no digit, so "640x480" gives 640 from its start and
  // 480 from just behind the "x".
  return {std::atoi(it->second.c_str()), std::atoi(it->second.c_str() + x + 1)};
}

TEST_F(ServedSamplesTest, EveryConvertedPictureHasTheSizeItsResolutionAnnounces) {
  std::map<std::string, int> converted;
  for (const auto& r : resources_) {
    // Only pictures served through the image reader are wanted here; direct forms and audio are
    // covered by other tests.
    if (r.id.rfind("pictures/", 0) != 0 || r.direct()) continue;
    SCOPED_TRACE(r.url + " " + r.protocolInfo);
    auto answer = Get(port_, r.url);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200);
    EXPECT_EQ(answer->Header("content-length"), std::to_string(answer->body.size()));
    // An output without "size" is a conversion: a JPEG of the announced size.
    if (!r.Has("size")) {
      // Counted per file, because the loop alone would also pass if a picture had no converted
      // form at all.
      ++converted[r.id];
      ASSERT_EQ(r.Field(2), "image/jpeg");
      auto picture = DecodeJpeg(answer->body);
      ASSERT_TRUE(picture) << "not a JPEG";
      EXPECT_EQ(std::make_pair(picture->width, picture->height), Resolution(r));
    } else {
      EXPECT_EQ(r.attributes.at("size"), std::to_string(answer->body.size()));
      EXPECT_TRUE(answer->body == ReadFile(media_ / r.id)) << "the unconverted form is not the file";
    }
  }
  for (const char* id : {"pictures/large.jpg", "pictures/rotated.jpg", "pictures/picture.png", "pictures/picture.gif",
                         "pictures/picture.bmp"})
    EXPECT_GE(converted[id], 1) << id << " has no converted form";
}

// Mean colour of a small block around a point given as fractions of the picture's size.
std::array<double, 3> MeanColour(const DecodedJpeg& p, double fx, double fy) {
  // Averages 9 by 9 pixels, 81 in all, so that the noise of JPEG compression evens out. The bounds
  // are not checked: the point must lie at least 4 pixels inside the picture on each side.
  std::array<double, 3> sum{};
  const int cx = static_cast<int>(fx * p.width), cy = static_cast<int>(fy * p.height);
  int n = 0;
  for (int y = cy - 4; y <= cy + 4; ++y)
    for (int x = cx - 4; x <= cx + 4; ++x, ++n)
      for (int c = 0; c < 3; ++c) sum[c] += p.At(x, y)[c];
  for (auto& s : sum) s /= n;
  return sum;
}

// The samples' pattern the right way up: landscape, red growing to the right, green
// downwards, blue strong in the upper half only.
::testing::AssertionResult Upright(const DecodedJpeg& p) {
  // A picture turned by 90 degrees is portrait and is caught here, before any colour is looked at.
  if (p.width <= p.height)
    return ::testing::AssertionFailure() << "not landscape: " << p.width << "x" << p.height;
  // Upper right against lower left. Upright, the first has more red and more blue and the second
  // more green. Mirroring left to right reverses the red, turning upside down reverses green and
  // blue, and the margin of 60 keeps compression noise from deciding.
  auto a = MeanColour(p, 0.75, 0.25), b = MeanColour(p, 0.25, 0.75);
  if (a[0] > b[0] + 60 && b[1] > a[1] + 60 && a[2] > b[2] + 60) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "turned or mirrored: upper right " << a[0] << "," << a[1] << "," << a[2]
                                       << ", lower left " << b[0] << "," << b[1] << "," << b[2];
}

TEST_F(ServedSamplesTest, ThePictureWithExifOrientation6ComesOutUpright) {
  int seen = 0;
  for (const auto& r : resources_) {
    if (r.id != "pictures/rotated.jpg") continue;
    SCOPED_TRACE(r.url + " " + r.protocolInfo);
    ++seen;
    auto answer = Get(port_, r.url);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200);
    auto stored = DecodeJpeg(answer->body);
    ASSERT_TRUE(stored) << "not a JPEG";
    // The stored pixels are turned as their own orientation tag says, so a form passes either way:
    // still turned with the tag kept, or already turned without a need for it.
    auto shown = test::AsShown(*stored);
    ASSERT_TRUE(shown) << "orientation " << stored->orientation;
    EXPECT_TRUE(Upright(*shown));
  }
  EXPECT_GE(seen, 3);  // the file itself, its unconverted form and at least one conversion
}

// Each answer is first worked out with a single client, then fetched by many at once, so a
// difference points to state shared between concurrent requests.
TEST_F(ServedSamplesTest, ThirtyTwoClientsAtOnceFetchConvertedPicturesAndRanges) {
  struct Job {
    std::string url, range;      // range: the Range header's value, or empty
    std::string bytes;           // a range: exactly these bytes
    std::vector<uint8_t> pixels; // a picture: these decoded pixels
  };
  std::vector<Job> jobs;
  for (const auto& r : resources_) {
    // The dot in the prefix selects picture.png, picture.gif and picture.bmp, and leaves the large
    // and the rotated JPEG out.
    if (r.id.rfind("pictures/picture.", 0) == 0 && !r.direct() && !r.Has("size")) {
      auto reference = Get(port_, r.url);
      ASSERT_TRUE(reference && reference->status == 200) << r.url;
      auto picture = DecodeJpeg(reference->body);
      ASSERT_TRUE(picture) << r.url;
      // Pixels are kept instead of bytes, because the Exif block of a converted picture carries
      // the time of its conversion and two correct answers may differ there.
      jobs.push_back({r.url, "", "", picture->rgb});
    }
  }
  ASSERT_GE(jobs.size(), 3u);
  for (const char* form : {"direct", "audio/L16;rate=44100;channels=2"}) {
    const Resource* r = Find("music/tone.wav", form);
    ASSERT_TRUE(r);
    const std::string all = Expected(*r);
    // Three ranges of 66000 bytes: at the start, at an odd offset inside a sample, and near the
    // end. For 352800 bytes the last one starts at 282800 and ends at 348799, still inside the
    // body.
    for (size_t first : {size_t{0}, size_t{12345}, all.size() - 70000})
      jobs.push_back({r->url, "bytes=" + std::to_string(first) + "-" + std::to_string(first + 65999), all.substr(first, 66000), {}});
  }

  constexpr int kClients = 32;
  // Each thread writes only the element with its own number, so no lock is needed, and the main
  // thread reads them after the joins.
  std::vector<std::string> failures(kClients);
  std::latch start(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      // There are more clients than jobs, so some of them fetch the same URL at the same time. The
      // reference stays valid because jobs is not changed once threads run.
      const Job& job = jobs[static_cast<size_t>(i) % jobs.size()];
      // Holds each client until all 32 have arrived, so that the requests overlap instead of
      // following the order in which threads were created.
      start.arrive_and_wait();
      auto answer = Get(port_, job.url, job.range.empty() ? "" : "Range: " + job.range + "\r\n");
      if (!answer) {
        failures[i] = "no answer";
      } else if (answer->status != (job.range.empty() ? 200 : 206)) {
        failures[i] = "status " + std::to_string(answer->status);
      } else if (!job.range.empty()) {
        if (answer->body != job.bytes) failures[i] = "wrong bytes for " + job.range;
      } else {
        auto picture = DecodeJpeg(answer->body);
        if (!picture || picture->rgb != job.pixels) failures[i] = "a different picture";
      }
    });
  }
  for (auto& t : clients) t.join();
  for (int i = 0; i < kClients; ++i)
    EXPECT_EQ(failures[i], "") << "client " << i << ": " << jobs[static_cast<size_t>(i) % jobs.size()].url;
}

std::string AsString(const haulserv::fixture::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// An RGBA PNG of stored (uncompressed) deflate blocks: the left half fully transparent
// over black, the right half opaque blue.
std::string HalfTransparentPng(uint32_t width, uint32_t height) {
  haulserv::fixture::PngRecipe r;
  r.width = width;
  r.height = height;
  r.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
  r.compressionLevel = 0;
  // Channel 3 is alpha. The left half is 0 in all four channels; on the right, channels 0 and 1
  // are 0 while blue and alpha are 255.
  r.sample = [width](uint32_t x, uint32_t, int channel) { return x < width / 2 || channel < 2 ? 0u : 255u; };
  return AsString(haulserv::fixture::MakePng(r));
}

// A converted form as served, decoded; nothing, with the failure noted, unless it is a JPEG
// of the size its "resolution" announces.
std::optional<DecodedJpeg> FetchConverted(uint16_t port, const Resource& r) {
  // Only a missing answer or an unreadable picture returns nothing. A wrong size is noted as a
  // failure, but the picture is still returned so that the caller's colour checks run as well.
  auto answer = Get(port, r.url);
  if (!answer || answer->status != 200) {
    ADD_FAILURE() << "not answered 200";
    return std::nullopt;
  }
  auto picture = DecodeJpeg(answer->body);
  if (!picture) {
    ADD_FAILURE() << "not a JPEG";
    return std::nullopt;
  }
  EXPECT_EQ(std::make_pair(picture->width, picture->height), Resolution(r));
  return picture;
}

// The samples plus pictures that are not what their names say, or that are partly clear.
class ServedPicturesTest : public ServedSamplesTest {
 protected:
  void SetUp() override {
    // The content is a PNG although the name says JPEG: the host has to go by the bytes to convert
    // it.
    media_.Write("pictures/png-named.jpg", HalfTransparentPng(800, 600));
    // Wider than JPEG_SM: its JPEG_MED form is encoded as it is, its JPEG_SM form stretched.
    media_.Write("pictures/clear.png", HalfTransparentPng(660, 100));
    // Called last, because the base class starts the session and exports the folder, and these
    // files must already be in it.
    ServedSamplesTest::SetUp();
  }
};

TEST_F(ServedPicturesTest, AMisnamedPictureConvertsAndTransparencyComesOutWhite) {
  int misnamed = 0, clear = 0;
  for (const auto& r : resources_) {
    if (r.direct() || r.Has("size")) continue;  // converted forms only
    const bool isMisnamed = r.id == "pictures/png-named.jpg";
    if (!isMisnamed && r.id != "pictures/clear.png") continue;
    SCOPED_TRACE(r.url + " " + r.protocolInfo);
    const auto picture = FetchConverted(port_, r);
    ASSERT_TRUE(picture);
    ++(isMisnamed ? misnamed : clear);
    for (double fy : {0.2, 0.8}) {
      // The clear half is stored as black, so merely dropping the alpha channel would give black
      // here. White shows that the picture was laid over a white ground. The limits 235, 40 and
      // 215 leave room for what JPEG compression changes.
      const auto left = MeanColour(*picture, 0.1, fy);
      const auto right = MeanColour(*picture, 0.9, fy);
      for (int c = 0; c < 3; ++c) EXPECT_GT(left[c], 235) << "the clear half is not white";
      EXPECT_LT(right[0], 40);
      EXPECT_GT(right[2], 215) << "the opaque half is not blue";
    }
  }
  // Exact counts, so that both a lost form and an unexpected extra one are noticed, and the loop
  // cannot pass by finding nothing.
  EXPECT_EQ(misnamed, 2) << "the misnamed picture's JPEG_MED and JPEG_SM forms";
  EXPECT_EQ(clear, 2) << "the clear picture's JPEG_MED and JPEG_SM forms";
}

// A palette PNG of stored deflate blocks whose top-left quadrant is index 0, made clear by
// tRNS (over black in the palette), and the rest index 1, opaque blue.
std::string PalettePngWithClearCorner(uint32_t width, uint32_t height) {
  haulserv::fixture::PngRecipe r;
  r.width = width;
  r.height = height;
  r.colourType = PNG_COLOR_TYPE_PALETTE;
  r.palette = {{0, 0, 0}, {0, 0, 255}};
  // One entry is enough: in a PNG, palette entries beyond the end of the tRNS list are opaque, so
  // index 1 needs none.
  r.alphas = {0};
  r.compressionLevel = 0;
  r.sample = [=](uint32_t x, uint32_t y, int) { return x < width / 2 && y < height / 2 ? 0u : 1u; };
  return AsString(haulserv::fixture::MakePng(r));
}

class ServedPalettePictureTest : public ServedSamplesTest {
 protected:
  void SetUp() override {
    // Large enough that the small form has to be scaled down, which takes the palette and its
    // clear entry through resizing as well.
    media_.Write("pictures/keyed.png", PalettePngWithClearCorner(1200, 900));
    ServedSamplesTest::SetUp();
  }
};

TEST_F(ServedPalettePictureTest, APalettePngWithAClearColourHasAWhiteCornerInItsSmallForm) {
  int found = 0;
  for (const auto& r : resources_) {
    if (r.direct() || r.Has("size") || r.id != "pictures/keyed.png") continue;
    if (r.protocolInfo.find("DLNA.ORG_PN=JPEG_SM") == std::string::npos) continue;
    SCOPED_TRACE(r.url + " " + r.protocolInfo);
    const auto picture = FetchConverted(port_, r);
    ASSERT_TRUE(picture);
    ++found;
    // The clear quadrant ends at half the width and height, so the block around 0.2, 0.2 lies well
    // inside it. The three points below fall in the other quadrants.
    const auto corner = MeanColour(*picture, 0.2, 0.2);
    for (int c = 0; c < 3; ++c) EXPECT_GT(corner[c], 235) << "the clear corner is not white";
    for (auto [fx, fy] : {std::pair{0.8, 0.2}, std::pair{0.2, 0.8}, std::pair{0.8, 0.8}}) {
      const auto opaque = MeanColour(*picture, fx, fy);
      EXPECT_LT(opaque[0], 40);
      EXPECT_GT(opaque[2], 215) << "the opaque part is not blue";
    }
  }
  EXPECT_EQ(found, 1) << "the JPEG_SM form";
}

// The URL of the first exported entry, or an empty string when there is none or a call fails.
std::string FirstUrl(IZrvExportedResInfos* infos) {
  CComPtr<IZrvExportedResInfo> info;
  CComBSTR url;
  if (FAILED(infos->get_Item(CComVariant(0), &info)) || FAILED(info->get_Url(&url))) return std::string();
  return compat::Utf16ToUtf8Lossy(url.View());
}

// Adds a second resolver for the same file, removes it again, and checks that only the URLs made
// through it stop working. Resolvers are added and removed here between Deactivate and Activate.
TEST_F(ServedSamplesTest, ARemovedResolverAnswersNotFound) {
  IZrvStreamhaulServer* server = session_.server();
  auto folder = MediaFolder::Open(media_.Wide());
  ASSERT_TRUE(folder);
  FolderResolver* raw = nullptr;
  ASSERT_EQ(FolderResolver::Create(*folder, &raw), S_OK);
  CComPtr<FolderResolver> second;
  // Create hands over a pointer that already counts one reference, so it is attached; assigning it
  // would add a second one that nobody releases.
  second.Attach(raw);
  // A resolver serves only what was published through it. What the session's own resolver
  // published does not count for this one.
  second->Publish(u"music/tone.wav");
  CComPtr<IDispatch> dispatch;
  ASSERT_EQ(second->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
  ASSERT_EQ(server->Deactivate(), S_OK);
  ASSERT_EQ(server->AddResolver(dispatch), S_OK);
  ASSERT_EQ(server->Activate(), S_OK);

  // The same file through the second resolver: its own URL, served as well.
  CComPtr<IZrvResExporter> exporter = second->Exporter();
  ASSERT_TRUE(exporter);
  CComPtr<IZrvExportedResInfos> infos;
  ASSERT_EQ(exporter->ExportDirect(CComBSTR(u"music/tone.wav"), CComBSTR(u""), CComBSTR(u"audio/wav"), CComBSTR(u""),
                                   VARIANT_FALSE, CComVariant(), &infos),
            S_OK);
  const std::string viaSecond = FirstUrl(infos);
  const Resource* viaFirst = Find("music/tone.wav", "direct");
  ASSERT_TRUE(viaFirst);
  // The id and the file are the same for both, so the URLs have to differ by resolver. Otherwise a
  // removal could not be told apart in what follows.
  ASSERT_NE(viaSecond, viaFirst->url);
  for (const std::string& url : {viaFirst->url, viaSecond}) {
    auto answer = Get(port_, url, "Range: bytes=0-99\r\n");
    ASSERT_TRUE(answer) << url;
    EXPECT_EQ(answer->status, 206) << url;
  }

  ASSERT_EQ(server->Deactivate(), S_OK);
  ASSERT_EQ(server->RemoveResolver(dispatch), S_OK);
  ASSERT_EQ(server->Activate(), S_OK);
  auto removed = Get(port_, viaSecond);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->status, 404);
  EXPECT_EQ(removed->body, "");
  // The URL of the remaining resolver must keep its meaning: removing one resolver may not
  // redirect or end the URLs handed out for another.
  auto kept = Get(port_, viaFirst->url, "Range: bytes=0-99\r\n");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->status, 206);
}


// ---------------------------------------------------------------------------------------------
// The program itself with curl, for the ranges clients send as HTTP writes them.

// haulserv-host on a folder, until the object goes: the resource lines it printed before
// "ready".
class RunningHost : public test::ServingProgram {
 public:
  // The base constructor returns once the program printed "ready" or ended its output, so a test
  // checks ready() before it uses the lines.
  explicit RunningHost(const std::string& folder) : ServingProgram({HAULSERV_HOST_PROGRAM, folder}) {}
  std::vector<Line> Resources() const { return Parse(lines()); }
};

TEST_F(EndToEndTest, TheProgramAnswersRangesAsHttpDefinesThemToCurl) {
  RunningHost host(media_.path());
  ASSERT_TRUE(host.ready());
  const std::string file = ReadFile(media_ / "music/tone.wav");
  const std::string samples = BigEndianSamples(0, 4410 * 2);
  struct Served {
    std::string url, all;
  };
  std::vector<Served> served;
  for (const Line& l : host.Resources()) {
    if (l.id != "music/tone.wav") continue;
    if (l.url.find("/d/") != std::string::npos)
      served.push_back({l.url, file});
    else if (l.protocolInfo.find("audio/L16") != std::string::npos)
      served.push_back({l.url, samples});
  }
  // One direct and one LPCM form. Without this check a missing form would simply skip its cases.
  ASSERT_EQ(served.size(), 2u);

  // first and last name the bytes of a 200 or 206 (last -1: the last byte of the body).
  struct Case {
    std::string range, ifRange;
    int status;
    int64_t first, last;
  };
  for (const Served& s : served) {
    const int64_t size = static_cast<int64_t>(s.all.size());
    ASSERT_GT(size, 1000) << s.url;
    const std::string n = std::to_string(size);
    // For a size of 17640, "bytes=-500" is 17140-17639; a suffix longer than the body gives all of
    // it, still as a 206. An unknown unit, several ranges or an If-Range that does not match make
    // the server ignore the range and send everything with 200. A range of the bytes unit that
    // cannot be parsed gives 400.
    const Case cases[] = {
        {"bytes=-500", "", 206, size - 500, -1},
        {"bytes=-" + std::to_string(size + 10), "", 206, 0, -1},
        {"bytes=-0", "", 416, 0, 0},
        {"Bytes=0-9", "", 206, 0, 9},
        {"bytes=10-" + std::to_string(size + 100), "", 206, 10, -1},
        {"bytes=" + n + "-", "", 416, 0, 0},
        {"items=0-1", "", 200, 0, -1},
        {"bytes=0-1,10-20", "", 200, 0, -1},
        {"bytes=0-9", "\"abc\"", 200, 0, -1},
        {"bytes=0--5", "", 400, 0, 0},
        {"bytes=1-2=3", "", 400, 0, 0},
        {"bytes=0-5abc", "", 400, 0, 0},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.range + " " + c.ifRange + " of " + s.url);
      std::vector<std::string> options = {"-H", "Range: " + c.range};
      if (!c.ifRange.empty()) options.insert(options.end(), {"-H", "If-Range: " + c.ifRange});
      auto answer = Curl(s.url, options);
      ASSERT_EQ(answer.exitCode, 0) << answer.error;
      ASSERT_EQ(answer.status, c.status);
      if (c.status >= 400) {
        EXPECT_EQ(answer.Header("content-range"), c.status == 416 ? "bytes */" + n : "");
        EXPECT_EQ(answer.body, "");
        continue;
      }
      // The marker -1 becomes the last index here, because the size differs between the two forms.
      const int64_t last = c.last == -1 ? size - 1 : c.last;
      EXPECT_EQ(answer.Header("content-range"),
                c.status == 206 ? "bytes " + std::to_string(c.first) + "-" + std::to_string(last) + "/" + n : "");
      EXPECT_EQ(answer.Header("content-length"), std::to_string(last - c.first + 1));
      EXPECT_TRUE(answer.body == s.all.substr(c.first, last - c.first + 1))
          << answer.body.size() << " bytes, not the expected ones";
    }
  }
}

// SIGTERM ends the program at once, whatever its clients left in flight: answers to clients
// that stopped reading and request bodies that stopped halfway.
TEST_F(EndToEndTest, SigtermEndsTheProgramWithAnswersAndBodiesInFlight) {
  // Far more than socket buffers hold, so the answer to a client that does not read cannot finish
  // and is still in flight when the signal comes.
  media_.Write("video/large.mpg", std::string(32 * 1024 * 1024, 'v'));
  media_.Write("music/long.wav", MakeWav(WavRecipe{}, 8 * 1024 * 1024));  // 16 MiB of samples
  RunningHost host(media_.path());
  ASSERT_TRUE(host.ready());
  // The video as it is, and the WAV converted to LPCM.
  std::string url, lpcm;
  for (const Line& l : host.Resources()) {
    if (l.id == "video/large.mpg" && l.url.find("/d/") != std::string::npos) url = l.url;
    if (l.id == "music/long.wav" && l.protocolInfo.find("audio/L16") != std::string::npos) lpcm = l.url;
  }
  ASSERT_FALSE(url.empty());
  ASSERT_FALSE(lpcm.empty());
  const uint16_t port = static_cast<uint16_t>(std::stoi(url.substr(17, url.find('/', 17) - 17)));
  // The clients are kept until the test ends: destroying one would close its connection and take
  // away the unfinished work this test needs.
  std::vector<std::unique_ptr<HttpTestClient>> clients;
  for (int i = 0; i < 8; ++i) {
    clients.push_back(std::make_unique<HttpTestClient>(port));
    ASSERT_TRUE(clients.back()->Send(Request("GET", i % 2 ? lpcm : url, port)));
    // Only the head is read. That proves the answer has begun, and leaves its body to fill the
    // connection.
    ASSERT_EQ(clients.back()->ReadHeadStatus(), 200);
  }
  for (int i = 0; i < 4; ++i) {
    clients.push_back(std::make_unique<HttpTestClient>(port));
    // Announces 100000 bytes and sends 11, so the host is left waiting for the rest of the body.
    ASSERT_TRUE(clients.back()->Send(Request("POST", url, port, "Content-Length: 100000\r\n") + "only a part"));
  }
  // How soon it ends is a figure of scripts/bench.sh; here it ends by itself.
  const int status = host.Stop(SIGTERM);
  ASSERT_TRUE(WIFEXITED(status)) << "still running long after SIGTERM: " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A 16-bit RGBA PNG of one transparent colour: small on disk, large when decoded.
std::string FlatPng16(uint32_t width, uint32_t height) {
  const auto png = haulserv::fixture::FlatPng16(width, height);
  return std::string(png.begin(), png.end());
}

// Whether every file of the list was last changed (its contents or its inode) more than 150 ms
// ago by the clock file stamps are made with: the conversions of a file changed within the
// file system's clock tick are not kept, and the stamps are the state the host goes by.
bool Settled(const std::vector<std::string>& files) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // Whole nanoseconds in 64 bits, so that the two stamps and the clock can be compared and
  // subtracted directly.
  auto ns = [](const timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
  for (const std::string& f : files) {
    struct stat st {};
    // A file that cannot be examined counts as not settled. The later of the two stamps decides,
    // and exactly 150 ms is still too recent.
    if (::stat(f.c_str(), &st) != 0 || ns(now) - std::max(ns(st.st_mtim), ns(st.st_ctim)) <= 150'000'000) return false;
  }
  return true;
}

// Each of these pictures needs more than half the conversion budget, so they convert one at a
// time and the rest wait; SIGTERM must not wait for them.
TEST_F(EndToEndTest, SigtermEndsTheProgramWhileConversionsWait) {
  // 36 million pixels of 8 bytes each come to 288,000,000 bytes once decoded, though the file
  // itself is small.
  const std::string big = FlatPng16(6000, 6000);
  constexpr int kPictures = 24;
  std::vector<std::string> written;
  for (int i = 0; i < kPictures; ++i) written.push_back(media_.Write("big/" + std::to_string(i) + ".png", big));
  ASSERT_TRUE(haulserv::test::Eventually([&] { return Settled(written); }));  // conversions are kept
  RunningHost host(media_.path());
  ASSERT_TRUE(host.ready());
  std::vector<std::string> urls;
  for (const Line& l : host.Resources())
    if (l.id.rfind("big/", 0) == 0 && l.url.find("/t/") != std::string::npos &&
        l.protocolInfo.find("DLNA.ORG_PN=JPEG_SM") != std::string::npos)
      urls.push_back(l.url);
  // One small form per picture, 24 in all. With the repeated URL added below, 25 requests are
  // sent.
  ASSERT_EQ(urls.size(), size_t{kPictures});
  urls.push_back(urls.front());  // waits for the same conversion
  const uint16_t port = static_cast<uint16_t>(std::stoi(urls[0].substr(17, urls[0].find('/', 17) - 17)));

  std::vector<int> statuses(urls.size(), 0);  // 0: the connection ended without an answer
  // Counted before any client starts, so that the later wait can tell from the growth in threads
  // that the requests were taken up.
  const size_t threads = haulserv::test::ThreadsOf(host.pid());
  std::vector<std::thread> clients;
  std::latch sent(static_cast<std::ptrdiff_t>(urls.size()));
  for (size_t i = 0; i < urls.size(); ++i) {
    clients.emplace_back([&, i] {
      HttpTestClient client(port);
      const bool ok = client.Send(Request("GET", urls[i], port));
      // Counted down before the result is looked at: a client whose send failed would otherwise
      // leave sent.wait() blocked for good.
      sent.count_down();
      if (!ok) return;
      if (auto answer = client.Read()) statuses[i] = answer->status;
    });
  }
  sent.wait();
  // The requests reach their waits: the host took each on an answer thread of its own.
  EXPECT_TRUE(haulserv::test::Eventually([&] { return haulserv::test::ThreadsOf(host.pid()) >= threads + urls.size(); }));
  const auto signalled = std::chrono::steady_clock::now();
  // The program is stopped before the clients are joined, since a client whose conversion is
  // waiting returns only when it is answered or its connection ends.
  const int status = host.Stop(SIGTERM);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled);
  RecordProperty("sigterm_to_exit_ms", static_cast<int>(took.count()));
  // Joined before the ASSERT that follows. Leaving the function with running threads would end the
  // whole test process, which is also why the thread count above is checked with EXPECT.
  for (auto& c : clients) c.join();
  ASSERT_TRUE(WIFEXITED(status)) << "still running long after SIGTERM";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (size_t i = 0; i < statuses.size(); ++i) {
    SCOPED_TRACE(urls[i]);
    EXPECT_TRUE(statuses[i] == 0 || statuses[i] == 200 || statuses[i] == 400) << statuses[i];
  }
  // The waiting ones are refused, as any request whose reader cannot be made, or cut off with
  // their connections: not served out.
  EXPECT_LT(std::count(statuses.begin(), statuses.end(), 200), std::ssize(statuses));
}

// A streaming server whose HTTP server was shut down starts again on a new one.
TEST_F(EndToEndTest, AStreamingServerStartsAgainAfterItsHttpServerShutDown) {
  HostSession session;
  HostOptions options;
  options.folder = media_.Wide();
  options.library = compat::Utf8ToUtf16Lossy(HAULSERV_LIBRARY_PATH);
  std::string error;
  ASSERT_TRUE(session.Start(options, &error)) << error;
  IZrvStreamhaulServer* server = session.server();
  // ASSERT returns from the function it stands in, so a failure here leaves only the lambda, with
  // the failure noted. That also requires the lambda to return nothing.
  auto newHttp = [](CComPtr<HttpServer>& http) {
    HttpServer* raw = nullptr;
    ASSERT_EQ(HttpServer::Create({}, &raw), S_OK);
    http.Attach(raw);
    std::string why;
    ASSERT_TRUE(http->Start(&why)) << why;
  };
  // Declared after the session, so both are released before the session is destroyed, also when an
  // ASSERT ends the test early.
  CComPtr<HttpServer> second, third;
  newHttp(second);
  ASSERT_EQ(server->Start(second, CComBSTR(u""), nullptr), S_OK);
  second->Shutdown();
  newHttp(third);
  ASSERT_EQ(server->Start(third, CComBSTR(u""), nullptr), S_OK);
  // The streaming server answers there: a malformed escape is its "400", where an HTTP server
  // without registrations answers 404.
  const uint16_t port = static_cast<uint16_t>(std::stoi(third->BaseUrl().substr(17)));
  auto answer = Get(port, third->BaseUrl() + "0/a%zz/d/0/audio%ffmpeg/");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 400);
  // Its registrations hold the streaming server: let them go before the session ends.
  third->Shutdown();
  session.Stop();
}
}  // namespace
}  // namespace haulhost
