// The stand-in media-object library, shared by every build; KrmFakeBuild.cpp gives each
// build its version and, unless it is the build without one, the export.
#include "tests/imagelib/movie/fake/KrmFake.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "tests/imagelib/movie/fake/KrmFakeInternal.h"

// Callers reach a slot by its position, so these checks stop the build if a member is added,
// dropped or padded and a later slot moves. Slot 21, for example, must start exactly 21 pointers
// into the table.
static_assert(offsetof(KrmMediaTable, ReadFrame) == 21 * sizeof(void*));
static_assert(offsetof(KrmMediaTable, SetOutputFormat23) == 23 * sizeof(void*));
static_assert(sizeof(KrmMediaTable) == kKrmMediaSlots * sizeof(void*));

// Lives inside its KrmObject and is freed with it, so a caller's pointer ends at Release. The
// owner pointer lets SubValue reach the movie's settings.
struct KrmSubObject {
  const KrmSubTable* table;
  int which;  // 0 A, 1 B
  KrmObject* owner;
};

namespace {

// The defaults stand for any key a file leaves out, and agree with each other: 250 frames at 25/1
// a second last 10 seconds, given as a duration of 10000. A result field left at 0 means the call
// succeeds; any other value is returned as that call's code.
struct Movie {
  uint32_t width = 320, height = 240;
  uint32_t aspectX = 1, aspectY = 1;
  uint32_t rateNum = 25, rateDen = 1;
  uint64_t frames = 250;
  uint32_t duration = 10000;
  uint32_t kind = 0;
  int32_t state = 1;
  uint32_t value5 = 0, value7 = 0, value8 = 0, value19 = 0;
  uint8_t flag20 = 0;
  bool orientation = false;
  uint32_t createResult = 0, readResult = 0, formatResult = 0, subResult = 0;
  uint32_t createDelayMs = 0;
};

// What the library of each version expects from its callers.
struct Layout {
  // Both sizes are in bytes and decide how much of the caller's records ReadFrame and
  // SetOutputFormat touch.
  uint32_t work, format;
  // Slot numbers; -1 marks a sub-object that the version does not have.
  int outputSlot, subSlotA, subSlotB;
  bool flagZeroOrOne;
};

// The first match wins, so the newest versions must be tested first. 9.5 takes the first line and
// a 312-byte work record, while 9.4 falls through to the second and gets 276.
Layout LayoutFor(uint32_t major, uint32_t minor) {
  if (major >= 10 || (major == 9 && minor >= 5)) return {312, 152, 26, 23, 15, false};
  if (major >= 8) return {276, 152, 26, 23, 15, false};
  if (major == 7) return {212, 152, 26, 23, 15, false};
  if (major == 6) return {212, 148, 23, 20, 15, false};
  if (major == 5) return minor >= 5 ? Layout{212, 144, 23, 22, 21, false} : Layout{172, 140, 23, 22, 21, false};
  if (major == 4) return {172, 136, 23, 22, 17, true};
  return {172, 136, 23, -1, -1, true};
}

const Layout& ThisLayout() {
  static const Layout layout = LayoutFor(g_krmMajor, g_krmMinor);
  return layout;
}

std::mutex& StateLock() {
  static std::mutex lock;
  return lock;
}

// Made on first use, with the version and record sizes already filled in. Reach it only while
// StateLock is held, as Locked and KrmFakeGetState do.
KrmFakeState& State() {
  static KrmFakeState state = [] {
    KrmFakeState s{};
    s.major = g_krmMajor;
    s.minor = g_krmMinor;
    s.workRecordSize = LayoutFor(g_krmMajor, g_krmMinor).work;
    s.formatRecordSize = LayoutFor(g_krmMajor, g_krmMinor).format;
    return s;
  }();
  return state;
}

// Holds the lock for the whole of f and passes on its result. The mutex is not recursive, so f
// must not call Locked, CountCall or CountWrong; Event is fine, as it takes the state it is given.
template <typename F>
auto Locked(F&& f) {
  std::lock_guard hold(StateLock());
  return f(State());
}

// Kind goes in the top 8 bits and serial in the low 24, so releasing object 5 is stored as
// 0x02000005. The count goes on rising after the array is full, so a reader must stop at
// kKrmMaxEvents but can tell that events were dropped.
void Event(KrmFakeState& s, uint32_t kind, uint32_t serial) {
  if (s.eventCount < kKrmMaxEvents) s.events[s.eventCount] = kind << 24 | (serial & 0xFFFFFF);
  ++s.eventCount;
}

void CountCall(int slot) {
  Locked([&](KrmFakeState& s) { return ++s.mediaCalls[slot]; });
}

// A wrong call still counts under its own slot, so mediaCalls shows which slot was misused.
void CountWrong(int slot) {
  Locked([&](KrmFakeState& s) {
    ++s.mediaCalls[slot];
    return ++s.wrongSlotCalls;
  });
}

// UTF-16 to UTF-8; a lone surrogate makes the path unusable.
bool ToUtf8(const char16_t* text, std::string* out) {
  // On failure, out keeps whatever was converted before the bad unit.
  for (; *text; ++text) {
    uint32_t c = *text;
    if (c >= 0xD800 && c <= 0xDBFF) {
      // If the high surrogate is the last unit, this reads the terminating zero, which fails the
      // range check, so nothing past the end is read. For a valid pair, D83D DE00 gives 0x10000 +
      // 0xF400 + 0x200 = 0x1F600.
      const uint32_t low = text[1];
      if (low < 0xDC00 || low > 0xDFFF) return false;
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      // Steps over the low half; the loop's own increment covers only the high one.
      ++text;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    if (c < 0x80) {
      out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (c >> 6)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (c >> 12)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (c >> 18)));
      out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return true;
}

uint32_t ReadMovie(const std::string& path, Movie* movie) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return kKrmErrorOpen;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0 && text.size() < 65536) text.append(buffer, n);
  std::fclose(file);
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test. Parsing then begins at 8, the length of that first line with its newline.
  if (text.rfind("KRMFAKE\n", 0) != 0) return kKrmErrorNotMovie;
  size_t at = 8;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // The last line may lack a newline.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    // Base 0 accepts decimal, 0x hexadecimal and leading-zero octal. Text that is not a number
    // gives 0, which does no harm for pattern, since that key uses the string itself.
    const uint64_t v = std::strtoull(value.c_str(), nullptr, 0);
    const auto u32 = static_cast<uint32_t>(v);
    if (key == "width") movie->width = u32;
    else if (key == "height") movie->height = u32;
    else if (key == "aspect_x") movie->aspectX = u32;
    else if (key == "aspect_y") movie->aspectY = u32;
    else if (key == "rate_num") movie->rateNum = u32;
    else if (key == "rate_den") movie->rateDen = u32;
    else if (key == "frames") movie->frames = v;
    else if (key == "duration") movie->duration = u32;
    else if (key == "kind") movie->kind = u32;
    else if (key == "state") movie->state = static_cast<int32_t>(std::strtoll(value.c_str(), nullptr, 0));
    else if (key == "value5") movie->value5 = u32;
    else if (key == "value7") movie->value7 = u32;
    else if (key == "value8") movie->value8 = u32;
    else if (key == "value19") movie->value19 = u32;
    else if (key == "flag20") movie->flag20 = static_cast<uint8_t>(v);
    else if (key == "pattern") movie->orientation = value == "orientation";
    else if (key == "create_result") movie->createResult = u32;
    else if (key == "read_result") movie->readResult = u32;
    else if (key == "format_result") movie->formatResult = u32;
    else if (key == "sub_result") movie->subResult = u32;
    else if (key == "create_delay_ms") movie->createDelayMs = u32;
  }
  return 0;
}

}  // namespace

struct KrmObject {
  const KrmMediaTable* table;
  Movie movie;
  uint32_t serial;
  uint32_t outWidth = 0, outHeight = 0;
  KrmSubObject subA, subB;
};

namespace {

// ---- the slots ----

uint32_t Op0(KrmObject*) {
  CountCall(0);
  return 0;
}

// The serial is read from the object, so the event must be recorded before the delete. The
// sub-objects go with it.
void Release(KrmObject* self) {
  Locked([&](KrmFakeState& s) {
    ++s.mediaCalls[1];
    ++s.releases;
    --s.live;
    Event(s, kKrmEventRelease, self->serial);
    return 0;
  });
  delete self;
}

// One function per slot number, so that each unused slot has its own counter.
template <int N>
uint32_t Unused(KrmObject*) {
  CountWrong(N);
  return kKrmErrorWrongSlot;
}

int32_t GetState(KrmObject* self) {
  CountCall(4);
  return self->movie.state;
}

// Taking the field as a template argument makes each getter a plain function, which is what a C
// table of pointers needs.
template <int N, uint32_t Movie::*Field>
uint32_t Getter(KrmObject* self) {
  CountCall(N);
  return self->movie.*Field;
}

// N is 9 for sub-object A and 10 for B. On a version without sub-objects the call counts as wrong;
// an index other than 0 also gives null but counts as a proper call.
template <int N>
KrmSubObject* GetSubObject(KrmObject* self, uint32_t index) {
  if ((N == 9 ? ThisLayout().subSlotA : ThisLayout().subSlotB) < 0) {
    CountWrong(N);
    return nullptr;
  }
  CountCall(N);
  if (index != 0) return nullptr;
  return N == 9 ? &self->subA : &self->subB;
}

uint64_t GetTotalFrames(KrmObject* self) {
  CountCall(15);
  return self->movie.frames;
}

uint8_t GetFlag20(KrmObject* self) {
  CountCall(20);
  return self->movie.flag20;
}

bool AllZero(const uint8_t* bytes, size_t count) {
  return std::all_of(bytes, bytes + count, [](uint8_t b) { return b == 0; });
}

// Frame 0x012345 becomes B 0x45, G 0x23, R 0x81. Only 23 bits of the number are kept, so frames
// 0x800000 apart look the same.
void FillColour(uint8_t* pixel, uint64_t frame) {
  pixel[0] = static_cast<uint8_t>(frame);
  pixel[1] = static_cast<uint8_t>(frame >> 8);
  pixel[2] = static_cast<uint8_t>(0x80 | ((frame >> 16) & 0x7F));
}

uint32_t ReadFrame(KrmObject* self, uint32_t frameLow, uint32_t frameHigh, void* info, void* pixels,
                   uint32_t* size, void* work) {
  const Layout& layout = ThisLayout();
  // Must be checked before the fill below overwrites the record.
  const bool zero = work && AllZero(static_cast<const uint8_t*>(work), layout.work);
  // The library's scratch space: all of it is used.
  if (work) std::memset(work, 0xA5, layout.work);
  // Recorded ahead of the early returns, so failed reads show up in the state too.
  Locked([&](KrmFakeState& s) {
    ++s.mediaCalls[21];
    s.frameLow = frameLow;
    s.frameHigh = frameHigh;
    s.sizeIn = size ? *size : 0;
    s.workZeroOnEntry = zero;
    s.infoGiven = info != nullptr;
    return 0;
  });
  if (self->movie.readResult) return self->movie.readResult;
  // An output width or height of 0 means the movie's own.
  const uint64_t w = self->outWidth ? self->outWidth : self->movie.width;
  const uint64_t h = self->outHeight ? self->outHeight : self->movie.height;
  // Rows are padded to a multiple of 4 bytes: 5 pixels need 15 bytes and take 16.
  const uint64_t stride = (w * 3 + 3) & ~uint64_t{3};
  const uint64_t need = stride * h;
  // A short buffer is refused before any pixel is written, and *size stays as the caller set it.
  if (!pixels || !size || *size < need) return kKrmErrorBufferSize;
  const uint64_t frame = uint64_t{frameHigh} << 32 | frameLow;
  auto* out = static_cast<uint8_t*>(pixels);
  for (uint64_t stored = 0; stored < h; ++stored) {
    const uint64_t y = h - 1 - stored;  // bottom row first
    uint8_t* row = out + stored * stride;
    for (uint64_t x = 0; x < w; ++x) {
      uint8_t* p = row + 3 * x;
      if (self->movie.orientation) {
        // With an odd height the middle row belongs to the bottom half: of 5 rows, 0 and 1 are
        // red.
        const bool top = y < h / 2;
        p[0] = top ? 0 : 255;
        p[1] = 0;
        p[2] = top ? 255 : 0;
      } else {
        FillColour(p, frame);
      }
    }
  }
  *size = static_cast<uint32_t>(need);
  // The caller's record must hold at least 16 bytes: the frame number in the first 8, the tag in
  // the next 4, zeros in the rest.
  if (info) {
    std::memset(info, 0, 16);
    std::memcpy(info, &frame, sizeof frame);
    std::memcpy(static_cast<uint8_t*>(info) + 8, "KRMF", 4);
  }
  Locked([&](KrmFakeState& s) { return s.sizeOut = *size; });
  return 0;
}

// Made for slots 23 and 26, of which each version accepts just one.
template <int N>
uint32_t SetOutputFormat(KrmObject* self, uint32_t width, uint32_t height, void* format) {
  const Layout& layout = ThisLayout();
  if (N != layout.outputSlot) {
    CountWrong(N);
    return kKrmErrorWrongSlot;
  }
  const auto* record = static_cast<const uint8_t*>(format);
  uint32_t mode = 0, flag = 0;
  bool tailZero = false;
  if (record) {
    std::memcpy(&mode, record, 4);
    std::memcpy(&flag, record + 4, 4);
    // Reads as far as this version's record size, so the caller's record must be that long: for
    // 152 bytes, the 144 after mode and flag. A null record leaves tailZero false.
    tailZero = AllZero(record + 8, layout.format - 8);
  }
  Locked([&](KrmFakeState& s) {
    ++s.mediaCalls[N];
    s.outWidth = width;
    s.outHeight = height;
    s.outMode = mode;
    s.outFlag = flag;
    s.formatTailZero = tailZero;
    // Only counted; the call carries on as normal.
    if (layout.flagZeroOrOne && flag > 1) ++s.badArguments;
    return 0;
  });
  // A forced failure leaves the object's earlier output size in place, though the request is
  // already recorded.
  if (self->movie.formatResult) return self->movie.formatResult;
  self->outWidth = width;
  self->outHeight = height;
  return 0;
}

// Each sub-table slot leads here with its own N, and only the one LayoutFor names for this
// sub-object stores the value. In a 4.x build that is slot 22 for A and 17 for B.
template <int N>
uint32_t SubValue(KrmSubObject* self, uint32_t value) {
  const int wanted = self->which == 0 ? ThisLayout().subSlotA : ThisLayout().subSlotB;
  const bool right = N == wanted;
  Locked([&](KrmFakeState& s) {
    ++s.subCalls[self->which][N];
    if (right)
      s.subValue[self->which] = value;
    else
      ++s.wrongSlotCalls;
    return 0;
  });
  return right ? self->owner->movie.subResult : kKrmErrorWrongSlot;
}

// Expands to one SubValue per index, so entry n of the table is SubValue<n>.
template <size_t... I>
constexpr KrmSubTable MakeSubTable(std::index_sequence<I...>) {
  return KrmSubTable{{&SubValue<static_cast<int>(I)>...}};
}

constexpr KrmSubTable kSubTable = MakeSubTable(std::make_index_sequence<kKrmSubSlots>{});

// Entries are matched to members by position. Many share a signature, so swapping two of them
// would still compile and answer with the wrong field.
constexpr KrmMediaTable kMediaTable = {
    &Op0,
    &Release,
    &Unused<2>,
    &Unused<3>,
    &GetState,
    &Getter<5, &Movie::value5>,
    &Getter<6, &Movie::duration>,
    &Getter<7, &Movie::value7>,
    &Getter<8, &Movie::value8>,
    &GetSubObject<9>,
    &GetSubObject<10>,
    &Getter<11, &Movie::aspectX>,
    &Getter<12, &Movie::aspectY>,
    &Getter<13, &Movie::rateNum>,
    &Getter<14, &Movie::rateDen>,
    &GetTotalFrames,
    &Getter<16, &Movie::kind>,
    &Getter<17, &Movie::width>,
    &Getter<18, &Movie::height>,
    &Getter<19, &Movie::value19>,
    &GetFlag20,
    &ReadFrame,
    &Unused<22>,
    &SetOutputFormat<23>,
    &Unused<24>,
    &Unused<25>,
    &SetOutputFormat<26>,
};

}  // namespace

// Each call with a non-null object pointer takes a serial and is recorded, even if it then fails.
// So creates counts attempts while live counts objects, and the serials of live objects can have
// gaps.
uint32_t KrmFakeCreate(const char16_t* path, KrmObject** object, uint32_t reserved) {
  if (!object) return kKrmErrorOpen;
  *object = nullptr;
  std::string utf8;
  const bool named = path && ToUtf8(path, &utf8);
  uint32_t serial = 0;
  Locked([&](KrmFakeState& s) {
    serial = ++s.creates;
    s.createReserved = reserved;
    // Cuts a path that is too long for lastPath and still ends it with a zero.
    std::snprintf(s.lastPath, sizeof s.lastPath, "%s", utf8.c_str());
    return 0;
  });
  if (!named) return kKrmErrorOpen;
  Movie movie;
  if (uint32_t code = ReadMovie(utf8, &movie)) return code;
  if (movie.createDelayMs) {
    // Shared by all calls, but only movies with a delay are counted. Two overlapping creates see 1
    // and 2, which raises maxConcurrentCreates to 2.
    static std::atomic<uint32_t> inFlight{0};
    const uint32_t active = ++inFlight;
    Locked([&](KrmFakeState& s) { return s.maxConcurrentCreates = std::max(s.maxConcurrentCreates, active); });
    // Sleeps without the state lock, so that other creates can overlap with this one.
    std::this_thread::sleep_for(std::chrono::milliseconds(movie.createDelayMs));
    --inFlight;
  }
  if (movie.createResult) return movie.createResult;
  // The sub-objects start empty because they need the address of the finished object as their
  // owner.
  auto* made = new KrmObject{&kMediaTable, movie, serial, 0, 0, {}, {}};
  made->subA = KrmSubObject{&kSubTable, 0, made};
  made->subB = KrmSubObject{&kSubTable, 1, made};
  Locked([&](KrmFakeState& s) {
    ++s.live;
    Event(s, kKrmEventCreate, serial);
    return 0;
  });
  *object = made;
  return 0;
}

// Copies the whole state under the lock, so the caller gets one consistent snapshot that later
// calls do not change.
extern "C" void KrmFakeGetState(KrmFakeState* out) {
  if (!out) return;
  std::lock_guard hold(StateLock());
  *out = State();
}
