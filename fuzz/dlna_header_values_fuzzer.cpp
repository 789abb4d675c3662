// The DLNA and HTTP header values a client sends with a media request.
#include <cmath>

#include "fuzz/FuzzSupport.h"
#include "server/DlnaHeaderValues.h"

namespace {

// An absent value passes, since a parser may refuse its text. A time of -1 is accepted and
// formatted but not read back, and the seconds form is never compared.
void CheckTime(std::optional<int32_t> ms, NptForm form) {
  if (!ms) return;
  FUZZ_CHECK(*ms >= -1);
  std::u16string text = FormatNptTime(*ms, form);
  // The clock form keeps every millisecond, so what it writes reads back the same.
  if (form == NptForm::Hhmmss && *ms >= 0) FUZZ_CHECK(ParseNptHhmmss(text) == ms);
}

// Every parser gets the same text, so each must cope with values meant for another header.
void OneValue(std::u16string_view value) {
  if (auto r = ParseByteRange(value)) {
    FUZZ_CHECK(r->first >= 0 && r->last >= -1 && r->suffixLength >= 0);
    // The result is dropped: formatting only has to survive whatever the parser let through.
    FormatContentRange(r->first, r->last, -1);
  }
  if (auto t = ParseTimeSeekRange(value)) {
    CheckTime(t->start, t->startForm);
    CheckTime(t->end, t->endForm);
    FormatTimeSeekRange(t->start, t->end, -1, t->startForm, true, 0, -1, -1);
  }
  CheckTime(ParseNptSeconds(value), NptForm::Seconds);
  CheckTime(ParseNptHhmmss(value), NptForm::Hhmmss);
  if (auto speed = ParsePlaySpeed(value)) FUZZ_CHECK(std::isfinite(*speed) && *speed > 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto lines = fuzz::Lines(fuzz::Bytes(data, size));
  std::vector<std::u16string> wide;
  for (auto line : lines) wide.push_back(fuzz::WideFromUtf8(line));
  for (const auto& value : wide) OneValue(value);

  // With input "a\nb", second is "b" and third is empty. Both view strings in wide, which must not
  // grow from here on.
  std::u16string_view second = wide.size() > 1 ? std::u16string_view(wide[1]) : std::u16string_view();
  std::u16string_view third = wide.size() > 2 ? std::u16string_view(wide[2]) : std::u16string_view();
  // Lines returns at least one piece even for empty input, so wide[0] exists. The copy keeps
  // wide[0] unchanged for OrDlnaFlags.
  std::u16string mode = wide[0];
  if (NegotiateTransferMode(mode, second, third))
    FUZZ_CHECK(mode == u"Streaming" || mode == u"Interactive" || mode == u"Background");

  auto flags = OrDlnaFlags(wide[0], second);
  FUZZ_CHECK(flags.has_value());
  if (wide[0].size() == 32 && second.size() == 32) FUZZ_CHECK(flags->size() == 32);
  return 0;
}
