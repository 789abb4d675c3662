// What the host serves of its folder, through the real library and HTTP server: only what it
// published, and never a file outside the folder, whatever is renamed while it serves.
#include <gtest/gtest.h>
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "compat/base/utf.h"
#include "host/program/HostSession.h"
#include "tests/host/HostTestFiles.h"
#include "tests/host/HttpTestClient.h"
#include "tests/host/program/JpegReading.h"

namespace haulhost {
namespace {

namespace fs = std::filesystem;
using test::HttpTestClient;
using test::MakeWav;
using test::TempFolder;
using test::WavRecipe;

// A 4 by 4 24-bit BMP of one colour.
std::string MakeBmp(uint8_t blue, uint8_t green, uint8_t red) {
  std::string s = "BM";
  test::PutLe(s, 54 + 48, 4);
  test::PutLe(s, 0, 4);
  test::PutLe(s, 54, 4);
  test::PutLe(s, 40, 4);
  test::PutLe(s, 4, 4);
  test::PutLe(s, 4, 4);
  test::PutLe(s, 1, 2);
  test::PutLe(s, 24, 2);
  test::PutLe(s, 0, 4);
  test::PutLe(s, 48, 4);
  test::PutLe(s, 2835, 4);
  test::PutLe(s, 2835, 4);
  test::PutLe(s, 0, 4);
  test::PutLe(s, 0, 4);
  for (int i = 0; i < 16; ++i) s += {static_cast<char>(blue), static_cast<char>(green), static_cast<char>(red)};
  return s;
}

// A resource id as a URL segment: what the URL scheme keeps stays, "/" is "%ff", the rest
// is escaped byte by byte.
std::string Escape(const std::string& id) {
  std::string out;
  for (unsigned char c : id) {
    if ((c >= '0' && c <= ';') || (c >= '?' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '=' || c == '&') {
      out += static_cast<char>(c);
    } else if (c == '/') {
      out += "%ff";
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02x", c);
      out += hex;
    }
  }
  return out;
}

// The same bytes, or for a converted picture the same pixels: its Exif block carries the
// time of the conversion.
bool SameContent(const std::string& got, const std::string& expected) {
  if (got == expected) return true;
  auto a = test::DecodeJpeg(got), b = test::DecodeJpeg(expected);
  return a && b && a->width == b->width && a->height == b->height && a->rgb == b->rgb;
}

struct Exported {
  std::string url, id;
};

class ConfinementTest : public ::testing::Test {
 protected:
  void Start() {
    HostOptions options;
    options.folder = media_.Wide("media");
    options.library = compat::Utf8ToUtf16Lossy(HAULSERV_LIBRARY_PATH);
    std::string error;
    ASSERT_TRUE(session_.Start(options, &error)) << error;
    std::vector<std::string> lines, warnings;
    session_.ExportAll(&lines, &warnings);
    for (const auto& w : warnings) ADD_FAILURE() << w;
    for (const auto& line : lines) {
      size_t a = line.find('\t'), b = line.find('\t', a + 1), c = line.find('\t', b + 1);
      exported_.push_back({line.substr(0, a), line.substr(b + 1, c == std::string::npos ? c : c - b - 1)});
    }
    port_ = static_cast<uint16_t>(std::stoi(session_.BaseUrl().substr(17)));
  }

  std::optional<test::HttpTestResponse> Get(const std::string& url) const {
    HttpTestClient client(port_);
    std::string target = url.substr(url.find('/', 7));
    if (!client.connected() ||
        !client.Send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n"))
      return std::nullopt;
    return client.Read();
  }

  std::string DirectUrl(const std::string& id, const std::string& mime) const {
    return session_.BaseUrl() + "0/" + Escape(id) + "/d/0/" + Escape(mime) + "/";
  }

  haulserv::test::TempRegistry registry_;
  TempFolder media_;
  HostSession session_;
  std::vector<Exported> exported_;
  uint16_t port_ = 0;
};

TEST_F(ConfinementTest, OnlyWhatWasPublishedIsServed) {
  const std::string wav = MakeWav(WavRecipe{}, 1000);
  media_.Write("media/music/tone.wav", wav);
  media_.Write("media/notes.txt", "not a medium");
  media_.Write("media/.hidden.wav", wav);
  media_.Write("media/.trash/old.wav", wav);
  media_.Write("media/music/.partial.wav", wav);
  media_.Write("media/empty.wav", "");
  Start();

  std::set<std::string> ids;
  for (const auto& e : exported_) ids.insert(e.id);
  EXPECT_EQ(ids, std::set<std::string>{"music/tone.wav"});

  media_.Write("media/later.wav", wav);  // after the listing
  struct Case {
    const char* id;
    const char* mime;
    int status;
  } const cases[] = {
      {"music/tone.wav", "audio/wav", 200},  // the URL as the exporter writes it
      {"notes.txt", "text/plain", 404},
      {"notes.txt", "audio/wav", 404},
      {".hidden.wav", "audio/wav", 404},
      {".trash/old.wav", "audio/wav", 404},
      {"music/.partial.wav", "audio/wav", 404},
      {"empty.wav", "audio/wav", 404},
      {"later.wav", "audio/wav", 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto answer = Get(DirectUrl(c.id, c.mime));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->body, c.status == 200 ? wav : "");
  }
}

// A thread swaps the folder of the published files for a link to a folder outside with the
// same names, back and forth with rename(2); the client fetches every form of them all the
// while. Refusals are allowed, the outside bytes never.
TEST_F(ConfinementTest, NoSwapServesAFileFromOutside) {
  WavRecipe outsideWav;
  outsideWav.rate = 22050;
  const std::string insideWav = MakeWav(WavRecipe{}, 2000), outsideWavBytes = MakeWav(outsideWav, 2000);
  const std::string insideBmp = MakeBmp(0, 0, 255), outsideBmp = MakeBmp(255, 0, 0);
  media_.Write("media/swap/tone.wav", insideWav);
  media_.Write("media/swap/picture.bmp", insideBmp);
  media_.Write("outside/tone.wav", outsideWavBytes);
  media_.Write("outside/picture.bmp", outsideBmp);
  Start();
  ASSERT_GE(exported_.size(), 4u);  // each file directly, the WAV as LPCM, the picture converted

  // What each URL gives while nothing moves.
  std::vector<std::pair<std::string, std::string>> expected;
  for (const auto& e : exported_) {
    auto answer = Get(e.url);
    ASSERT_TRUE(answer && answer->status == 200) << e.url;
    expected.emplace_back(e.url, answer->body);
  }

  const std::string swap = media_ / "media/swap", held = media_ / "media/held", link = media_ / "media/link";
  fs::create_symlink("../outside", link);
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop.load()) {
      ::rename(swap.c_str(), held.c_str());
      ::rename(link.c_str(), swap.c_str());
      std::this_thread::yield();
      ::rename(swap.c_str(), link.c_str());
      ::rename(held.c_str(), swap.c_str());
      std::this_thread::yield();
    }
  });
  int served = 0, refused = 0;
  std::vector<std::string> leaks;
  // Three seconds of races, and on until both ends of them were seen: a busy machine may run
  // the swapper seldom.
  const auto start = std::chrono::steady_clock::now();
  auto more = [&] {
    const auto spent = std::chrono::steady_clock::now() - start;
    return spent < std::chrono::seconds(3) || ((served == 0 || refused == 0) && spent < std::chrono::seconds(30));
  };
  for (size_t i = 0; i < 100000 && more(); ++i) {
    const auto& [url, bytes] = expected[i % expected.size()];
    auto answer = Get(url);
    if (!answer) continue;
    if (answer->status != 200 && answer->status != 206) {
      ++refused;
    } else if (SameContent(answer->body, bytes)) {
      ++served;
    } else {
      leaks.push_back(url);
    }
  }
  stop = true;
  swapper.join();
  EXPECT_TRUE(leaks.empty()) << leaks.size() << " answers with other bytes, the first from " << leaks.front();
  EXPECT_GT(served, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace haulhost
