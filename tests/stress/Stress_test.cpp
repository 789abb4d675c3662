// The server under load and under faults, end to end through the host on 127.0.0.1: many
// clients at once, clients that go away in the middle of a body, files that shrink or vanish
// while they are served, clients that stop reading. Every run is bounded in time and count.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

// The compat headers come before Boost's, which bring the system's LOCK_* macros.
#include "tests/stress/StressHarness.h"
#include "compat/gdiplus/byte_source.h"
#include "compat/gdiplus/image_header.h"
#include "tests/support/JpegTestSupport.h"
#include "tests/host/HttpTestClient.h"

namespace stress {
namespace {

using haulhost::test::HttpTestClient;
using haulhost::test::HttpTestResponse;
using namespace std::chrono_literals;

std::string Describe(const std::optional<HttpTestResponse>& r) {
  if (!r) return "no answer";
  return "status " + std::to_string(r->status) + ", " + std::to_string(r->body.size()) + " bytes";
}

std::string CheckWhole(const std::optional<HttpTestResponse>& r, const std::string& expected) {
  if (!r || r->status != 200) return "whole file: " + Describe(r);
  if (r->body != expected) return "whole file: wrong body, " + std::to_string(r->body.size()) + " bytes";
  return "";
}

std::string CheckRange(const std::optional<HttpTestResponse>& r, const std::string& expected, size_t first,
                       size_t last) {
  std::string what = "range " + std::to_string(first) + "-" + std::to_string(last) + ": ";
  if (!r || r->status != 206) return what + Describe(r);
  std::string range = "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                      std::to_string(expected.size());
  if (r->Header("content-range") != range) return what + "Content-Range " + r->Header("content-range");
  if (r->body != expected.substr(first, last - first + 1)) return what + "wrong body";
  return "";
}

std::string CheckHead(const std::optional<HttpTestResponse>& r, size_t size) {
  if (!r || r->status != 200) return "HEAD: " + Describe(r);
  if (r->Header("content-length") != std::to_string(size)) return "HEAD: Content-Length " + r->Header("content-length");
  return "";
}

// A JPEG of the small DLNA size: at most 640 x 480.
std::string CheckSmallPicture(const std::optional<HttpTestResponse>& r) {
  if (!r || r->status != 200) return "picture: " + Describe(r);
  if (r->Header("content-type") != "image/jpeg") return "picture: Content-Type " + r->Header("content-type");
  compat::gdiplus::ByteSource bytes(std::vector<uint8_t>(r->body.begin(), r->body.end()));
  compat::gdiplus::ImageHeader header;
  if (!compat::gdiplus::ReadImageHeader(bytes, &header)) return "picture: no picture in the body";
  if (header.width == 0 || header.height == 0 || header.width > 640 || header.height > 480)
    return "picture: " + std::to_string(header.width) + "x" + std::to_string(header.height);
  return "";
}

std::string Join(const std::vector<std::string>& failures) {
  std::string all;
  for (size_t i = 0; i < failures.size() && i < 20; ++i) all += "\n  " + failures[i];
  return all;
}

// One client's connection, opened again when the server ended the last one.
class Connection {
 public:
  explicit Connection(uint16_t port) : port_(port) {}
  std::optional<HttpTestResponse> Ask(const std::string& method, const std::string& target,
                                      const std::string& extra = "") {
    if (!client_) client_ = std::make_unique<HttpTestClient>(port_);
    std::optional<HttpTestResponse> r;
    if (client_->connected() && client_->Send(Request(method, target, port_, extra))) r = client_->Read(method == "HEAD");
    if (!r || !r->keepAlive) client_.reset();
    return r;
  }

 private:
  uint16_t port_;
  std::unique_ptr<HttpTestClient> client_;
};

class ServerStress : public StressTest {
 protected:
  void SetUp() override {
    StressTest::SetUp();
    song_ = PatternBytes(3 * 1024 * 1024 + 17, 1);
    media().Write("music/song.mp3", song_);
    small_ = PatternBytes(40 * 1024, 2);
    media().Write("small.mp3", small_);
  }

  std::string song_, small_;
};

TEST_F(ServerStress, ManyClientsGetWholeFilesRangesAndHeadsRight) {
  StartServer();
  const std::string song = Find("music/song.mp3", {"/d/"});
  const std::string small = Find("small.mp3", {"/d/"});
  std::vector<std::unique_ptr<Connection>> connections;
  for (int i = 0; i < 16; ++i) connections.push_back(std::make_unique<Connection>(port()));

  RunResult run = RunClients(16, 400, 3s, [&](int c, int round) -> std::string {
    Connection& connection = *connections[c];
    std::mt19937 random(static_cast<uint32_t>(c * 1000 + round));
    switch ((c + round) % 4) {
      case 0: return CheckWhole(connection.Ask("GET", song), song_);
      case 1: return CheckWhole(connection.Ask("GET", small), small_);
      case 2: {
        size_t first = random() % song_.size();
        size_t last = std::min(song_.size() - 1, first + random() % (256 * 1024));
        return CheckRange(connection.Ask("GET", song, "Range: bytes=" + std::to_string(first) + "-" +
                                                          std::to_string(last) + "\r\n"),
                          song_, first, last);
      }
      default: return CheckHead(connection.Ask("HEAD", song), song_.size());
    }
  });
  EXPECT_TRUE(run.failures.empty()) << run.failures.size() << " of " << run.steps << " answers wrong:"
                                    << Join(run.failures);
  EXPECT_GE(run.steps, 16);
}

TEST_F(ServerStress, ConvertedPicturesAndLpcmAmongFilesAndRanges) {
  jpeg_test::Recipe recipe;
  recipe.width = 1600;
  recipe.height = 1200;
  recipe.quality = 80;
  recipe.pixel = [&](int x, int y, uint8_t* rgb) { jpeg_test::Quadrants(recipe.width, recipe.height, x, y, rgb); };
  jpeg_test::Bytes photo = jpeg_test::MakeJpeg(recipe);
  media().Write("photo.jpg", std::string(photo.begin(), photo.end()));
  haulhost::test::WavRecipe wav;
  media().Write("tone.wav", haulhost::test::MakeWav(wav, 44100));
  const std::string samples = haulhost::test::BigEndianSamples(0, 44100);
  StartServer();
  const std::string picture = Find("photo.jpg", {"/t/", "DLNA.ORG_PN=JPEG_SM"});
  const std::string lpcm = Find("tone.wav", {"/t/", "audio/L16"});
  const std::string song = Find("music/song.mp3", {"/d/"});
  std::vector<std::unique_ptr<Connection>> connections;
  for (int i = 0; i < 8; ++i) connections.push_back(std::make_unique<Connection>(port()));

  RunResult run = RunClients(8, 60, 4s, [&](int c, int round) -> std::string {
    Connection& connection = *connections[c];
    std::mt19937 random(static_cast<uint32_t>(c * 1000 + round));
    switch ((c + round) % 3) {
      case 0: return CheckSmallPicture(connection.Ask("GET", picture));
      case 1: {
        size_t first = 2 * (random() % (samples.size() / 2));
        size_t last = std::min(samples.size() - 1, first + random() % 8192);
        return CheckRange(connection.Ask("GET", lpcm, "Range: bytes=" + std::to_string(first) + "-" +
                                                          std::to_string(last) + "\r\n"),
                          samples, first, last);
      }
      default: return CheckWhole(connection.Ask("GET", song), song_);
    }
  });
  EXPECT_TRUE(run.failures.empty()) << run.failures.size() << " of " << run.steps << " answers wrong:"
                                    << Join(run.failures);
  EXPECT_GE(run.steps, 8);
}

// Clients that read the head and a little of the body, then go away (with an orderly end or
// a reset): the server lets each response go and keeps answering the others right.
TEST_F(ServerStress, ClientsThatGoAwayMidBodyLeaveTheServerWhole) {
  const std::string big = PatternBytes(8 * 1024 * 1024, 3);
  media().Write("big.mp3", big);
  StartServer();
  const std::string target = Find("big.mp3", {"/d/"});
  const std::string song = Find("music/song.mp3", {"/d/"});

  RunResult run = RunClients(8, 40, 3s, [&](int c, int round) -> std::string {
    std::mt19937 random(static_cast<uint32_t>(c * 1000 + round));
    RawClient client(port());
    std::string extra = round % 2 ? "Range: bytes=" + std::to_string(random() % 4096) + "-\r\n" : "";
    if (!client.connected() || !client.Send(Request("GET", target, port(), extra))) return "cannot send";
    int status = 0;
    int64_t length = 0;
    std::string body;
    if (!client.ReadHead(&status, &length, &body, 10s)) return "no head";
    if (status != (round % 2 ? 206 : 200)) return "status " + std::to_string(status);
    client.ReadBody(&body, body.size() + random() % (256 * 1024), 10s);
    client.Close(round % 3 == 0);
    return "";
  });
  EXPECT_TRUE(run.failures.empty()) << Join(run.failures);

  // Every answer thread the clients held has ended or is free again: a burst of sixteen at
  // once is answered whole.
  RunResult after = RunClients(16, 1, 30s, [&](int, int) { return CheckWhole(Connection(port()).Ask("GET", song), song_); });
  EXPECT_TRUE(after.failures.empty()) << Join(after.failures);
  EXPECT_EQ(after.steps, 16);
}

// A file changed while a response reads it: the response ends (shorter than promised, with
// the connection closed) or completes, never with bytes that were not the file's; the next
// request sees the file as it now is; other files are served as before.
TEST_F(ServerStress, FilesTruncatedOrDeletedWhileServed) {
  enum class Change { kTruncate, kTruncateToAFewBytes, kDelete };
  struct Case {
    const char* name;
    Change change;
    size_t after;  // the size the file has after the change
  } cases[] = {
      {"cut.mp3", Change::kTruncate, 3 * 1024 * 1024},
      {"tiny.mp3", Change::kTruncateToAFewBytes, 100},
      {"gone.mp3", Change::kDelete, 0},
  };
  const size_t size = 16 * 1024 * 1024;
  std::vector<std::string> contents;
  for (const Case& c : cases) {
    contents.push_back(PatternBytes(size, static_cast<uint32_t>(contents.size() + 10)));
    media().Write(c.name, contents.back());
  }
  StartServer();
  const std::string song = Find("music/song.mp3", {"/d/"});

  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string target = Find(c.name, {"/d/"});
    RawClient client(port());
    ASSERT_TRUE(client.connected() && client.Send(Request("GET", target, port())));
    int status = 0;
    int64_t length = 0;
    std::string body;
    ASSERT_TRUE(client.ReadHead(&status, &length, &body, 10s));
    ASSERT_EQ(status, 200);
    ASSERT_EQ(length, static_cast<int64_t>(size));
    ASSERT_EQ(client.ReadBody(&body, 512 * 1024, 10s), RawClient::BodyEnd::kComplete);

    const std::string path = media() / c.name;
    if (c.change == Change::kDelete)
      std::filesystem::remove(path);
    else
      std::filesystem::resize_file(path, c.after);

    RawClient::BodyEnd end = client.ReadBody(&body, size, 20s);
    EXPECT_NE(end, RawClient::BodyEnd::kTimedOut) << "the response neither ended nor completed";
    EXPECT_TRUE(contents[i].compare(0, body.size(), body) == 0) << "bytes that were not the file's";
    // An open file stays readable on this system once deleted; one that shrank has no more.
    if (c.change != Change::kDelete) {
      EXPECT_EQ(end, RawClient::BodyEnd::kClosed) << body.size();
    }

    Connection next(port());
    if (c.change == Change::kDelete) {
      auto r = next.Ask("GET", target);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 404);
    } else {
      EXPECT_EQ(CheckWhole(next.Ask("GET", target), contents[i].substr(0, c.after)), "");
    }
    EXPECT_EQ(CheckWhole(next.Ask("GET", song), song_), "");
  }
}

// Clients that ask for a large file and stop reading hold their own threads only: the others
// get all their answers, right, within the client's bounded wait; then the slow ones read on
// and get the whole file.
TEST_F(ServerStress, SlowClientsDoNotStallTheOthers) {
  const std::string big = PatternBytes(16 * 1024 * 1024, 4);
  media().Write("big.mp3", big);
  StartServer();
  const std::string target = Find("big.mp3", {"/d/"});
  const std::string song = Find("music/song.mp3", {"/d/"});
  const std::string small = Find("small.mp3", {"/d/"});

  std::vector<std::unique_ptr<RawClient>> slow;
  std::vector<std::string> slowBodies(3);
  for (int i = 0; i < 3; ++i) {
    slow.push_back(std::make_unique<RawClient>(port()));
    ASSERT_TRUE(slow.back()->connected() && slow.back()->Send(Request("GET", target, port())));
    int status = 0;
    int64_t length = 0;
    ASSERT_TRUE(slow.back()->ReadHead(&status, &length, &slowBodies[i], 10s));
    ASSERT_EQ(status, 200);
    ASSERT_EQ(length, static_cast<int64_t>(big.size()));
  }

  std::vector<std::unique_ptr<Connection>> connections;
  for (int i = 0; i < 8; ++i) connections.push_back(std::make_unique<Connection>(port()));
  RunResult run = RunClients(8, 30, 4s, [&](int c, int round) -> std::string {
    Connection& connection = *connections[c];
    if (round % 2) return CheckWhole(connection.Ask("GET", small), small_);
    return CheckRange(connection.Ask("GET", song, "Range: bytes=1000-99999\r\n"), song_, 1000, 99999);
  });
  EXPECT_TRUE(run.failures.empty()) << Join(run.failures);
  EXPECT_GE(run.steps, 8);

  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(slow[i]->ReadBody(&slowBodies[i], big.size(), 30s), RawClient::BodyEnd::kComplete) << i;
    EXPECT_TRUE(slowBodies[i] == big) << i;
  }
}

}  // namespace
}  // namespace stress
