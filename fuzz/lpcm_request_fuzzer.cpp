// A GET or HEAD of a WAV file's LPCM form, answered by the streaming server with the host's
// own transcode host and LPCM transcoder, so that a client's Range or TimeSeekRange reaches
// the stream's start, end and reads. The input's lines up to the first empty one are the
// request: "HEAD" or "HTTP/1.0" set the method or version, every other line is one
// "name:value" header; the rest is the WAV file. Whatever is asked, the answer is a status
// the server gives, and a body is exactly what it announces: the file's samples, big-endian,
// at the byte positions the answer names.
#include <map>
#include <set>
#include <string>

#include "compat/base/text.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/ScratchFile.h"
#include "fuzz/ServerFixture.h"
#include "host/components/ClassRegistrations.h"
#include "host/transcode/TranscodeHost.h"
#include "host/transcode/WavFormat.h"
#include "server/ZrvStreamhaulServer.h"
#include "tests/support/FakeHttp.h"
#include "tests/support/HostDoubles.h"

namespace {

void PutLe(std::string& s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A short plain WAV, for finding where each LPCM form sits in the server's format list.
std::string ProbeWav(uint32_t rate, uint16_t channels) {
  std::string fmt = "fmt ";
  PutLe(fmt, 16, 4);
  PutLe(fmt, 1, 2);
  PutLe(fmt, channels, 2);
  PutLe(fmt, rate, 4);
  PutLe(fmt, rate * channels * 2, 4);
  PutLe(fmt, channels * 2u, 2);
  PutLe(fmt, 16, 2);
  std::string body = "WAVE" + fmt + "data";
  PutLe(body, 400, 4);
  body.append(400, '\x11');
  std::string riff = "RIFF";
  PutLe(riff, static_cast<uint32_t>(body.size()), 4);
  return riff + body;
}

std::string Header(const fake::Response& r, const char* name) {
  for (const auto& [n, v] : r.responseHeaders.headers)
    if (compat::StrEqualsFold(n, name)) return v;
  return {};
}

// "first-last/size" at the start of text: the byte positions an answer names.
bool ParseSpan(std::string_view text, int64_t* first, int64_t* last, int64_t* size) {
  auto number = [&](char stop, int64_t* out) {
    size_t end = stop ? text.find(stop) : text.find_first_not_of("0123456789");
    if (end == std::string_view::npos) end = text.size();
    auto v = compat::ParseUInt64(text.substr(0, end));
    if (!v || *v > INT64_MAX) return false;
    *out = static_cast<int64_t>(*v);
    text.remove_prefix(end == text.size() ? end : end + (stop ? 1 : 0));
    return true;
  };
  return number('-', first) && number('/', last) && number(0, size);
}

struct Setup {
  haulhost::ClassRegistrations classes;
  CComPtr<doubles::HttpServer> http = doubles::New<doubles::HttpServer>();
  CComPtr<doubles::Resolver> resolver = doubles::New<doubles::Resolver>();
  CComPtr<CZrvStreamhaulServer> server;
  fuzz::ScratchFile file{"song.wav"};
  std::map<std::u16string, int> positions;  // LPCM MIME type -> its "/t/" position

  Setup() {
    FUZZ_CHECK(haulhost::RegisterHostComponents(classes) == S_OK);
    FUZZ_CHECK(haulhost::RegisterTranscodeHost(classes) == S_OK);
    resolver->paths = {{u"song", file.Path()}};
    server = fuzz::StartServer(http, resolver, u"");
    for (uint32_t rate : {44100u, 48000u}) {
      for (uint16_t channels : {1, 2}) {
        file.Write(ProbeWav(rate, channels));
        const std::u16string mime = haulhost::LpcmMimeType(rate, channels);
        for (int t = 0; t < 64 && !positions.count(mime); ++t) {
          fake::Request request;
          fake::Response response;
          request.method = "HEAD";
          request.target = "/0/song/t/" + std::to_string(t);
          FUZZ_CHECK(server->Respond(&request, &response) == S_OK);
          if (response.status == "200" && compat::Utf8ToUtf16Lossy(Header(response, "Content-Type")) == mime)
            positions[mime] = t;
        }
        FUZZ_CHECK(positions.count(mime) == 1);
      }
    }
  }
  ~Setup() {
    server->Deactivate();
    http->Shutdown();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  const std::string_view input = fuzz::Bytes(data, size);
  size_t split = input.find("\n\n");
  const std::string_view head = input.substr(0, split);
  const std::string wav(split == std::string_view::npos ? std::string_view() : input.substr(split + 2));
  setup.file.Write(wav);

  fake::Request request;
  fake::Response response;
  for (std::string_view line : fuzz::Lines(head)) {
    std::string text(line.substr(0, line.find('\0')));  // texts reach the server as C strings
    if (text == "HEAD") {
      request.method = text;
    } else if (text == "HTTP/1.0") {
      request.version = text;
    } else if (size_t colon = text.find(':'); colon != std::string::npos) {
      request.requestHeaders.headers.emplace_back(text.substr(0, colon), text.substr(colon + 1));
    }
  }
  // The position of the file's own LPCM form; another one for a file that has none.
  auto info = haulhost::ParseWav(
      [&](uint64_t offset, void* buffer, size_t n) {
        if (offset > wav.size() || n > wav.size() - offset) return false;
        wav.copy(static_cast<char*>(buffer), n, offset);
        return true;
      },
      wav.size());
  int position = setup.positions.begin()->second;
  if (info) {
    auto it = setup.positions.find(haulhost::LpcmMimeType(info->sampleRate, info->channels));
    if (it != setup.positions.end()) position = it->second;
  }
  request.target = "/0/song/t/" + std::to_string(position);

  FUZZ_CHECK(setup.server->Respond(&request, &response) == S_OK);
  static const std::set<std::string> kStatuses = {"200", "206", "400", "404", "406", "416"};
  FUZZ_CHECK(kStatuses.count(response.status) == 1);
  if (response.status[0] == '4' || request.method == "HEAD") {
    FUZZ_CHECK(response.body.written.empty());
    return 0;
  }
  // Served: the file is one this host makes LPCM of, and the body is its samples.
  FUZZ_CHECK(info.has_value());
  std::string samples = wav.substr(info->dataOffset, info->dataSize);
  for (size_t i = 0; i + 1 < samples.size(); i += 2) std::swap(samples[i], samples[i + 1]);
  const std::string& body = response.body.written;
  const LONGLONG announced = response.responseHeaders.contentLength;
  if (announced >= 0) FUZZ_CHECK(static_cast<LONGLONG>(body.size()) == announced);

  int64_t first = 0, last = static_cast<int64_t>(samples.size()) - 1, total = 0;
  const std::string range = Header(response, "Content-Range");
  const std::string timeSeek = Header(response, "TimeSeekRange.dlna.org");
  if (response.status == "206") {
    FUZZ_CHECK(range.rfind("bytes ", 0) == 0);
    FUZZ_CHECK(ParseSpan(std::string_view(range).substr(6), &first, &last, &total));
  } else if (size_t bytes = timeSeek.find(" bytes="); bytes != std::string::npos) {
    FUZZ_CHECK(range.empty());
    FUZZ_CHECK(ParseSpan(std::string_view(timeSeek).substr(bytes + 7), &first, &last, &total));
  } else {
    FUZZ_CHECK(range.empty());
    total = static_cast<int64_t>(samples.size());
  }
  FUZZ_CHECK(total == static_cast<int64_t>(samples.size()));
  FUZZ_CHECK(0 <= first && first <= last && last < total);
  FUZZ_CHECK(body == samples.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1)));
  return 0;
}
