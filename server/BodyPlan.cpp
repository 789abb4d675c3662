#include "server/BodyPlan.h"

#include <cstdint>

#include "server/base/HttpError.h"

BodyPlan PlanBody(const BodyRequest& request) {
  const std::optional<ByteRange>& bytes = request.bytes;
  const std::optional<TimeSeekRange>& times = request.times;
  const int64_t size = request.size;
  BodyPlan plan;
  // A Range the server does not act on counts as absent.
  bool useRange = bytes && bytes->kind != ByteRange::Kind::Ignored;
  if (useRange) {
    if (!request.byteRanges) throw HTTP_ERROR_NOT_ACCEPTABLE;
    // If-Range names a validator, and this server sends none: it can never match, so the
    // whole body goes.
    if (request.ifRange) useRange = false;
  }
  int64_t first = 0, last = -1;
  if (useRange) {
    // Tells the client the length it may ask within, when there is one.
    auto unsatisfiable = [&] {
      plan.kind = BodyPlan::Kind::Unsatisfiable;
      if (size != -1) plan.contentRange = u"bytes */" + Int64ToString(size);
      return plan;
    };
    if (bytes->kind == ByteRange::Kind::Suffix) {
      if (bytes->suffixLength == 0) return unsatisfiable();
      // Without a known end there is nothing to count back from; an empty body is whole.
      if (size <= 0) {
        useRange = false;
      } else {
        first = bytes->suffixLength >= size ? 0 : size - bytes->suffixLength;
        last = size - 1;
      }
    } else {
      first = bytes->first;
      last = bytes->last;
      if (last != -1 && first > last) throw HTTP_ERROR_BAD_REQUEST;
      if (size != -1 && first >= size) return unsatisfiable();
    }
  }
  if (useRange) {
    // A last byte at or past the end means up to the end.
    if (size != -1 && last >= size) last = size - 1;
    // bytes=0-9223372036854775807 spans one byte more than a length can say: it is served
    // to the reader's end, as an open range would be.
    if (last != -1 && last - first < INT64_MAX)
      plan.contentLength = last - first + 1;
    else if (size != -1)
      plan.contentLength = size - first;
    plan.kind = BodyPlan::Kind::Partial;
    plan.first = first;
    plan.contentRange = FormatContentRange(first, last, size);
  } else if (times) {
    if (!request.timeSeek) throw HTTP_ERROR_NOT_ACCEPTABLE;
    if (times->end != -1 && times->start > times->end) throw HTTP_ERROR_BAD_REQUEST;
    if (request.duration != -1 && times->start > request.duration) {
      plan.kind = BodyPlan::Kind::Unsatisfiable;
      return plan;
    }
    plan.kind = BodyPlan::Kind::TimeSeek;
  } else {
    plan.contentLength = size;
  }
  return plan;
}
