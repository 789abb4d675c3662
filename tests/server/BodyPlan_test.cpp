// The plan of an answer's body, straight from the reader's size, the format's support and the
// request's range headers: the same table the whole server answers, without the server.
#include <gtest/gtest.h>

#include <string>

#include "compat/base/utf.h"
#include "server/BodyPlan.h"
#include "server/base/HttpError.h"
#include "tests/server/ByteRangeCases.h"

namespace {

std::string N(std::u16string_view s) { return compat::Utf16ToUtf8Lossy(s); }

// A resource as the request handler sees it: its reader's size and duration and what its
// format supports.
struct Source {
  int64_t size;
  bool byteRanges;
  bool timeSeek = true;
  int32_t duration = 2000;
};
constexpr Source kFile{1000, true, false, -1};  // a file served as it is
constexpr Source kStream{2000, true};
constexpr Source kUnsizedStream{-1, true};
constexpr Source kNoRanges{2000, false};

struct Outcome {
  std::string status, contentRange;
  int64_t length = -1, first = 0;
};

Outcome Refused(const char* status) { return {status, "", -1, 0}; }

// The headers as the handler reads them, then the plan; a refusal is its status.
Outcome Plan(const Source& source, const std::string& range, const std::string& timeSeek = "",
             bool ifRange = false) {
  BodyRequest request;
  request.size = source.size;
  request.duration = source.duration;
  request.byteRanges = source.byteRanges;
  request.timeSeek = source.timeSeek;
  request.ifRange = ifRange;
  if (!range.empty() && !(request.bytes = ParseByteRange(compat::Utf8ToUtf16Lossy(range)))) return Refused("400");
  if (!timeSeek.empty() && !(request.times = ParseTimeSeekRange(compat::Utf8ToUtf16Lossy(timeSeek))))
    return Refused("400");
  BodyPlan plan;
  try {
    plan = PlanBody(request);
  } catch (_HAULSERV_HTTP_ERROR error) {
    return Refused(error == HTTP_ERROR_NOT_ACCEPTABLE ? "406" : error == HTTP_ERROR_BAD_REQUEST ? "400" : "other");
  }
  const char* status = plan.kind == BodyPlan::Kind::Partial         ? "206"
                       : plan.kind == BodyPlan::Kind::Unsatisfiable ? "416"
                       : plan.kind == BodyPlan::Kind::TimeSeek      ? "200 time seek"
                                                                    : "200";
  return {status, N(plan.contentRange), plan.contentLength, plan.first};
}

const Source& SourceFor(servertest::RangeSource source) {
  switch (source) {
    case servertest::RangeSource::kFile: return kFile;
    case servertest::RangeSource::kStream: return kStream;
    case servertest::RangeSource::kUnsizedStream: return kUnsizedStream;
    case servertest::RangeSource::kNoRanges: break;
  }
  return kNoRanges;
}

TEST(BodyPlan, ByteRangesArePlannedOrRefused) {
  for (const servertest::ByteRangeCase& c : servertest::kByteRangeCases) {
    const Source& source = SourceFor(c.source);
    SCOPED_TRACE(std::string(c.range) + " of size " + std::to_string(source.size) +
                 (c.ifRange ? " with If-Range" : ""));
    Outcome o = Plan(source, c.range, "", c.ifRange != nullptr);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.contentRange, c.contentRange);
    EXPECT_EQ(o.length, c.length);
    EXPECT_EQ(o.first, c.first);
  }
}

TEST(BodyPlan, TimeSeekIsPlannedWhenNoRangeIsInForce) {
  struct Case {
    Source source;
    std::string range, timeSeek;
    bool ifRange;
    std::string status;
  } cases[] = {
      {kStream, "", "npt=0.5-", false, "200 time seek"},
      {kStream, "", "npt=0.5-1", false, "200 time seek"},
      // A start equal to the duration passes; one past it, or after the end, does not.
      {kStream, "", "npt=2-", false, "200 time seek"},
      {kStream, "", "npt=2.001-", false, "416"},
      {kStream, "", "npt=1-0.5", false, "400"},
      // An unknown duration bounds nothing.
      {{2000, true, true, -1}, "", "npt=100-", false, "200 time seek"},
      {kFile, "", "npt=1-", false, "406"},
      // An ignored Range, an If-Range or a suffix of unknown size leave the time seek in force.
      {kStream, "items=0-1", "npt=1-", false, "200 time seek"},
      {kStream, "bytes=0-1,5-9", "npt=1-", false, "200 time seek"},
      {kStream, "bytes=0-9", "npt=1-", true, "200 time seek"},
      {kNoRanges, "items=0-1", "npt=1-", false, "200 time seek"},
      {kUnsizedStream, "bytes=-10", "npt=1-", false, "200 time seek"},
      // A Range in force wins.
      {kStream, "bytes=0-9", "npt=1-", false, "206"},
      {kNoRanges, "bytes=0-9", "npt=1-", false, "406"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range + " " + c.timeSeek);
    Outcome o = Plan(c.source, c.range, c.timeSeek, c.ifRange);
    EXPECT_EQ(o.status, c.status);
    // The time-seek answer's length is never known, and a refused one tells no range.
    if (c.status != "206") {
      EXPECT_EQ(o.length, -1);
      EXPECT_EQ(o.contentRange, "");
    }
  }
}

}  // namespace
