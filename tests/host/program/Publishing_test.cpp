// haulserv-host itself on a folder: it serves only the paths its listing found, lists only
// what it can read, and prints every resource on one line whatever its name.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "tests/host/HostTestFiles.h"
#include "tests/host/HttpTestClient.h"
#include "tests/host/program/ChildProgram.h"
#include "tests/support/ScopedEnv.h"

namespace haulhost {
namespace {

namespace fs = std::filesystem;
using test::HttpTestClient;
using test::ServingProgram;
using test::TempFolder;

struct Listed {
  std::string url, protocolInfo, id;
};

std::vector<Listed> Listing(const ServingProgram& host) {
  std::vector<Listed> out;
  for (const std::string& line : host.lines()) {
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
    EXPECT_GE(fields.size(), 3u) << line;
    if (fields.size() >= 3) out.push_back({fields[0], fields[1], fields[2]});
  }
  return out;
}

// The URL of each listed id.
std::map<std::string, std::string> UrlsById(const ServingProgram& host) {
  std::map<std::string, std::string> urls;
  for (const Listed& l : Listing(host)) urls[l.id] = l.url;
  return urls;
}

std::optional<test::HttpTestResponse> Get(const std::string& url) {
  const uint16_t port = static_cast<uint16_t>(std::stoi(url.substr(17)));  // "http://127.0.0.1:"
  HttpTestClient client(port);
  if (!client.connected() ||
      !client.Send("GET " + url.substr(url.find('/', 7)) +
                   " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n"))
    return std::nullopt;
  return client.Read();
}

// A published file swapped for a link to a hidden file, and a published folder for a link to
// a hidden folder, after the listing: neither serves the hidden bytes. Files saved anew, in
// place or by rename as editors do, are still served.
TEST(PublishingTest, ANameSwappedForALinkAfterTheListingIsNotServed) {
  haulserv::test::TempRegistry registry;
  TempFolder media;
  media.Write(".private/secret.txt", "the hidden file");
  media.Write(".private/b.mp3", "the hidden b");
  fs::permissions(media / ".private", fs::perms::owner_all);
  media.Write("a.mp3", "public a");
  media.Write("album/b.mp3", "public b");
  media.Write("edited.mp3", "before");
  media.Write("saved.mp3", "before");
  ServingProgram host({HAULSERV_HOST_PROGRAM, media.path()});
  ASSERT_TRUE(host.ready());
  const auto urls = UrlsById(host);
  ASSERT_EQ(urls.size(), 4u);
  for (const auto& [id, url] : urls) {
    auto answer = Get(url);
    ASSERT_TRUE(answer) << id;
    EXPECT_EQ(answer->status, 200) << id;
  }

  fs::remove(media / "a.mp3");
  fs::create_symlink(".private/secret.txt", media / "a.mp3");
  fs::rename(media / "album", media / "album.old");
  fs::create_symlink(".private", media / "album");
  media.Write("edited.mp3", "after, in place");
  media.Write("saved.mp3.tmp", "after, by rename");
  fs::rename(media / "saved.mp3.tmp", media / "saved.mp3");

  struct Case {
    const char* id;
    int status;
    std::string body;
  } const cases[] = {
      {"a.mp3", 404, ""},
      {"album/b.mp3", 404, ""},
      {"edited.mp3", 200, "after, in place"},
      {"saved.mp3", 200, "after, by rename"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ASSERT_EQ(urls.count(c.id), 1u);
    auto answer = Get(urls.at(c.id));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->body, c.body);
  }
}

// Tabs, line breaks, backslashes and other control characters in names are written escaped,
// so that each resource is one line and "ready" comes only at the end; each URL still serves
// its own file.
TEST(PublishingTest, EachResourceIsOneLineWhateverItsName) {
  haulserv::test::TempRegistry registry;
  TempFolder media;
  struct Case {
    std::string name, listed;
  } const cases[] = {
      {"tab\there.mp3", "tab\\there.mp3"},
      {"x\nready\ny.mp3", "x\\nready\\ny.mp3"},
      {"back\\slash.mp3", "back\\\\slash.mp3"},
      {"carriage\rreturn.mp3", "carriage\\rreturn.mp3"},
      {"bell\x07 and del\x7F.mp3", "bell\\x07 and del\\x7F.mp3"},
      {"sub\tfolder/caf\xC3\xA9.mp3", "sub\\tfolder/caf\xC3\xA9.mp3"},
  };
  for (const Case& c : cases) media.Write(c.name, "the file " + c.name);
  ServingProgram host({HAULSERV_HOST_PROGRAM, media.path()});
  ASSERT_TRUE(host.ready());

  const auto listed = Listing(host);
  EXPECT_EQ(listed.size(), std::size(cases));
  for (const Listed& l : listed) {
    EXPECT_EQ(l.url.rfind("http://127.0.0.1:", 0), 0u) << l.url;
    EXPECT_EQ(l.protocolInfo.rfind("http-get:*:audio/mpeg:", 0), 0u) << l.protocolInfo;
  }
  const auto urls = UrlsById(host);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listed);
    ASSERT_EQ(urls.count(c.listed), 1u);
    auto answer = Get(urls.at(c.listed));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "the file " + c.name);
  }
}

// A folder under /tmp that another user can enter and read, removed with what it holds.
class SharedFolder {
 public:
  SharedFolder() {
    std::string pattern = "/tmp/haulserv-shared-XXXXXX";
    if (::mkdtemp(pattern.data())) path_ = pattern;
    std::error_code ec;
    if (!path_.empty())
      fs::permissions(path_, fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write, ec);
  }
  ~SharedFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  SharedFolder(const SharedFolder&) = delete;
  SharedFolder& operator=(const SharedFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The host run as nobody leaves out the file it cannot read (and what lies in a folder it
// cannot enter), rather than listing a URL that fails.
TEST(PublishingTest, WhatTheHostCannotReadIsNotListed) {
  if (::geteuid() != 0) GTEST_SKIP() << "running the host as another user needs root";
  auto probe = test::RunProgram({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "true"});
  if (probe.exitCode != 0) GTEST_SKIP() << "setpriv cannot run a program as nobody: " << probe.err;
  constexpr uid_t kNobody = 65534;

  // The build tree may be closed to nobody: the program and its modules are copied.
  SharedFolder place;
  ASSERT_FALSE(place.path().empty());
  const fs::path built = fs::path(HAULSERV_HOST_PROGRAM).parent_path();
  fs::create_directory(place / "bin");
  fs::copy_file(HAULSERV_HOST_PROGRAM, place / "bin/haulserv-host");
  // Every name of every library: the program asks for them by soname.
  for (const auto& entry : fs::directory_iterator(built))
    if (entry.path().filename().string().find(".so") != std::string::npos)
      fs::copy_file(entry.path(), place / ("bin/" + entry.path().filename().string()));

  fs::create_directories(place / "media/locked");
  std::ofstream(place / "media/open.mp3") << "readable";
  std::ofstream(place / "media/closed.mp3") << "not readable by nobody";
  std::ofstream(place / "media/locked/inner.mp3") << "in a folder nobody cannot enter";
  fs::permissions(place / "media/closed.mp3", fs::perms::none);
  fs::permissions(place / "media/locked", fs::perms::owner_all);
  fs::create_symlink("closed.mp3", place / "media/to-closed.mp3");
  fs::create_directory(place / "registry");
  ASSERT_EQ(::chown((place / "registry").c_str(), kNobody, kNobody), 0);
  fs::permissions(place / "registry", fs::perms::owner_all);
  haulserv::test::ScopedEnv registryEnv("HAULSERV_REGISTRY", (place / "registry").c_str());

  ServingProgram host({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                       place / "bin/haulserv-host", "--library", place / "bin/libhaulserv.so",
                       place / "media"});
  ASSERT_TRUE(host.ready());
  const auto urls = UrlsById(host);
  std::set<std::string> ids;
  for (const auto& entry : urls) ids.insert(entry.first);
  EXPECT_EQ(ids, std::set<std::string>{"open.mp3"});
  ASSERT_EQ(urls.count("open.mp3"), 1u);
  auto answer = Get(urls.at("open.mp3"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "readable");
}

}  // namespace
}  // namespace haulhost
