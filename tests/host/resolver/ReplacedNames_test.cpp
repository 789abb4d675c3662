// A published name replaced after the listing, fetched through the streaming server's request
// handler with the folder's own resolver: whichever check meets the replacement first, the
// resolver's or the reader's open, the answer is 404, and nothing but the published file is
// ever read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "host/resolver/FolderResolver.h"
#include "server/ImageFormatRegistrar.h"
#include "tests/host/HostTestFiles.h"
#include "tests/server/ServerFixture.h"
#include "tests/support/images/JpegFixture.h"

namespace haulhost {
namespace {

namespace fs = std::filesystem;

// The folder's resolver as the server meets it, with a hook that runs once, right after the
// resolver found the name: what it does there meets the reader's open first.
struct CheckedThenReplaced : doubles::CountedObject<IDispatch, IZrvResResolver> {
  CComPtr<FolderResolver> folder;
  std::function<void()> afterCheck;

  HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
  HRESULT SetExporter(IZrvResExporter*) override { return S_OK; }
  HRESULT Resolve(BSTR id, VARIANT* source) override {
    const HRESULT hr = folder->Resolve(id, source);
    if (SUCCEEDED(hr) && afterCheck) std::exchange(afterCheck, nullptr)();
    return hr;
  }
};

class ReplacedNameTest : public servertest::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    static const CImageFormatRegistrar registrar;
    ASSERT_EQ(Start(), S_OK);
    ASSERT_EQ(server->AddResolver(resolver), S_OK);
  }

  // The "/t/" URL of the picture as it is.
  std::string PictureUrl(const std::string& id) {
    std::vector<ResourceUrl> list = Formats();
    for (size_t i = 0; i < list.size(); ++i) {
      BSTR mime = nullptr, profile = nullptr;
      list[i].format->get_MimeType(&mime);
      list[i].format->get_ProfileName(&profile);
      const bool match = servertest::Text(mime) == u"image/jpeg" && servertest::Text(profile).empty();
      SysFreeString(mime);
      SysFreeString(profile);
      if (match) return "/0/" + id + "/t/" + std::to_string(i);
    }
    ADD_FAILURE() << "no picture form";
    return "";
  }

  struct Answer {
    std::string status, body;
  };
  Answer Get(const std::string& target) {
    fake::Request request;
    fake::Response response;
    request.target = target;
    EXPECT_EQ(server->Respond(&request, &response), S_OK);
    return {response.status, response.body.written};
  }

  CComPtr<CheckedThenReplaced> resolver = doubles::New<CheckedThenReplaced>();
};

TEST_F(ReplacedNameTest, ANameReplacedAfterTheListingAnswersNotFound) {
  haulserv::fixture::JpegRecipe recipe;
  recipe.width = 16;
  recipe.height = 16;
  const auto jpeg = haulserv::fixture::MakeJpeg(recipe);
  const std::string picture(jpeg.begin(), jpeg.end());

  struct Place {
    const char* name;
    std::string id, url, replaced;  // the published id, as a URL has it; what is replaced
    std::string inside, outside;  // where a link to the same kind of thing leads
  };
  const Place places[] = {{"the file", "a.jpg", "a.jpg", "a.jpg", "other.jpg", "../outside/b.jpg"},
                          {"a folder on its way", "d/b.jpg", "d%ffb.jpg", "d", "e", "../outside"}};
  struct Replacement {
    const char* name;
    std::function<void(const std::string& place, const Place& where)> make;
  };
  const Replacement replacements[] = {
      {"a link inside", [](const std::string& place, const Place& where) { fs::create_symlink(where.inside, place); }},
      {"a link outside",
       [](const std::string& place, const Place& where) { fs::create_symlink(where.outside, place); }},
      {"a FIFO", [](const std::string& place, const Place&) { ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0); }},
      {"a folder", [](const std::string& place, const Place&) { fs::create_directory(place); }},
      {"nothing", [](const std::string&, const Place&) {}},
  };
  for (const bool directly : {true, false}) {
    for (const bool meetsTheOpen : {false, true}) {
      for (const Place& where : places) {
        for (const Replacement& r : replacements) {
          SCOPED_TRACE(std::string(r.name) + " for " + where.name + (directly ? ", direct" : ", as a picture") +
                       (meetsTheOpen ? ", after the resolver's check" : ", before the fetch"));
          test::TempFolder base;
          for (const char* name : {"m/a.jpg", "m/d/b.jpg", "m/other.jpg", "m/e/b.jpg", "outside/b.jpg"})
            base.Write(name, picture);
          auto folder = MediaFolder::Open(base.Wide("m"));
          ASSERT_TRUE(folder);
          FolderResolver* raw = nullptr;
          ASSERT_EQ(FolderResolver::Create(*folder, &raw), S_OK);
          resolver->folder.Attach(raw);
          for (const ListedFile& file : folder->ListFiles()) raw->Publish(file.id, file.path);
          const std::string target =
              directly ? "/0/" + where.url + "/d/0/image%ffjpeg/" : PictureUrl(where.url);
          const std::string place = base / ("m/" + where.replaced);

          const Answer before = Get(target);
          ASSERT_EQ(before.status, "200");
          ASSERT_TRUE(before.body == picture);
          const auto replace = [&] {
            fs::rename(place, place + ".moved");
            r.make(place, where);
          };
          if (meetsTheOpen)
            resolver->afterCheck = replace;
          else
            replace();
          const Answer after = Get(target);
          EXPECT_FALSE(resolver->afterCheck);  // it ran
          EXPECT_EQ(after.status, "404");
          EXPECT_EQ(after.body, "");
          resolver->afterCheck = nullptr;
          resolver->folder.Release();
        }
      }
    }
  }
}

}  // namespace
}  // namespace haulhost
