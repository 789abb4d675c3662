// What the answer to a GET or HEAD sends of the resource: the whole body, a byte range, what a
// time-seek range reaches, or a refusal of a range that lies outside the body. Only arithmetic:
// the request handler positions the reader and sets the headers from the plan.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "server/DlnaHeaderValues.h"

// The reader's size and duration, what the format supports, and the request's range headers.
struct BodyRequest {
  int64_t size = -1;      // bytes, -1 when unknown
  int32_t duration = -1;  // milliseconds, -1 when unknown
  bool byteRanges = false;
  bool timeSeek = false;
  std::optional<ByteRange> bytes;
  std::optional<TimeSeekRange> times;
  bool ifRange = false;
};

struct BodyPlan {
  // Whole: "200" with the size as the length. Partial: "206" from first. Unsatisfiable: "416".
  // TimeSeek: "200" from the reader's start time, length unknown.
  enum class Kind { Whole, Partial, Unsatisfiable, TimeSeek };
  Kind kind = Kind::Whole;
  int64_t first = 0;
  int64_t contentLength = -1;  // -1 when unknown
  std::u16string contentRange;  // the "Content-Range" value, empty for none
};

// A range the format does not support raises HTTP_ERROR_NOT_ACCEPTABLE, one that ends before it
// begins HTTP_ERROR_BAD_REQUEST. A Range that is ignored, or answered by the whole body (an
// If-Range, a suffix of an empty body or of one of unknown size), leaves a time-seek range in force.
BodyPlan PlanBody(const BodyRequest& request);
