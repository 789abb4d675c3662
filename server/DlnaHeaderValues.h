// Readers and writers of the DLNA and HTTP header values of a media request. They only
// read and write texts: what a refused value means is the request handler's to decide.
// Times are signed 32-bit milliseconds, byte positions signed 64-bit; -1 is absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/base/DecimalText.h"

// How a time was written: npt-sec ("12.5") or npt-hhmmss ("0:00:12.5").
enum class NptForm { Seconds, Hhmmss };

struct ByteRange {
  // Span: bytes first to last (last -1 when open). Suffix: the last suffixLength bytes.
  // Ignored: a Range the server does not act on (another unit, several ranges); the request
  // is then answered as if it had none.
  enum class Kind { Span, Suffix, Ignored };
  Kind kind = Kind::Span;
  int64_t first = 0;
  int64_t last = -1;
  int64_t suffixLength = 0;
};

struct TimeSeekRange {
  int32_t start = -1;
  int32_t end = -1;
  NptForm startForm = NptForm::Seconds;
  NptForm endForm = NptForm::Seconds;
};

// DLNA primary-flag bits of the transfer modes a content allows.
inline constexpr uint32_t kDlnaFlagStreaming = 0x01000000u;
inline constexpr uint32_t kDlnaFlagInteractive = 0x00800000u;
inline constexpr uint32_t kDlnaFlagBackground = 0x00400000u;

// unit "=" range-set as HTTP writes it. The unit is matched without case; another unit, or
// more than one range, is Ignored. One range is first "-" [last] or "-" suffix-length, digits
// only; anything else, and positions that overflow, are refused.
std::optional<ByteRange> ParseByteRange(std::u16string_view value);
// "npt=" start "-" [end], each time in either form.
std::optional<TimeSeekRange> ParseTimeSeekRange(std::u16string_view value);
// An empty text gives -1.
std::optional<int32_t> ParseNptSeconds(std::u16string_view text);
std::optional<int32_t> ParseNptHhmmss(std::u16string_view text);
// "speed=" [-] n or n "/" d; always a finite magnitude above zero.
std::optional<double> ParsePlaySpeed(std::u16string_view value);

// Audio and video content, as every rule of the server tells it: the MIME type begins with
// "audio" or "video", ignoring case.
bool IsAudioVideoMimeType(std::u16string_view mimeType);

// mode: the "transferMode.dlna.org" value, empty when the request had none; on acceptance
// it holds the mode to answer (the default one for an empty request).
bool NegotiateTransferMode(std::u16string& mode, std::u16string_view mimeType, std::u16string_view dlnaFlags);

std::u16string FormatContentRange(int64_t first, int64_t last, int64_t total);
std::u16string FormatTimeSeekRange(int32_t start, int32_t end, int32_t duration, NptForm form, bool withBytes,
                                   int64_t first, int64_t last, int64_t total);
std::u16string FormatNptTime(int32_t milliseconds, NptForm form);

// The union of two 32-digit DLNA flag texts; nullopt stands for an absent text.
std::optional<std::u16string> OrDlnaFlags(std::optional<std::u16string_view> a,
                                          std::optional<std::u16string_view> b);
