// The adapter classes without any library: which class serves which version, and what an
// adapter gives while no media object is open.
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "imagelib/movie/TKorrimaMediaObjectManager.h"
#include "tests/imagelib/movie/KrmTestSupport.h"

namespace {

using Adapter = std::unique_ptr<_TImageKorrimaIF>;

// One row gives the version asked for, the AdapterId expected for it, and the major version the
// adapter itself must report. The last can differ from the one asked for: 12.7 is served by
// adapter 105, which reports 10.
struct ChoiceCase {
  int32_t major;
  uint32_t minor;
  int adapter;
  uint32_t servedMajor;
};

// The rows sit on both sides of each switch point: 5.4 must give adapter 50 and 5.5 must give 55,
// and majors below 3, including -1, must give adapter 0. The 0x80000000 minor shows that minors
// compare as unsigned; read as signed it would be negative and land on 50.
TEST(KorrimaAdapterChoice, ByMajorAndMinorVersion) {
  const ChoiceCase cases[] = {
      {-1, 0, 0, 0},          {0, 0, 0, 0},           {1, 9, 0, 0},          {2, 9, 0, 0},
      {3, 0, 30, 3},          {3, 9, 30, 3},          {4, 0, 40, 4},         {4, 5, 40, 4},
      {5, 0, 50, 5},          {5, 4, 50, 5},          {5, 5, 55, 5},         {5, 0x80000000u, 55, 5},
      {6, 0, 60, 6},          {6, 9, 60, 6},          {7, 5, 70, 7},         {8, 4, 80, 8},
      {8, 5, 80, 8},          {9, 0, 90, 9},          {9, 4, 90, 9},         {9, 5, 95, 9},
      {9, 6, 95, 9},          {10, 0, 100, 10},       {10, 4, 100, 10},      {10, 5, 105, 10},
      {12, 0, 100, 10},       {12, 7, 105, 10},       {65535, 65535, 105, 10},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.major << "." << c.minor);
    // The unique_ptr owns the adapter, so each row's adapter is destroyed before the next one is
    // made.
    Adapter adapter(TKorrimaMediaObjectManager::CreateAdapterForVersion(c.major, c.minor));
    EXPECT_EQ(AdapterId(adapter.get()), c.adapter);
    EXPECT_EQ(adapter->GetVersion(), c.servedMajor);
  }
}

// One named call with its expected result. Results are widened to uint64_t so that getters of
// different types and calls that return codes can share one table type and one loop.
struct Getter {
  const char* name;
  std::function<uint64_t(_TImageKorrimaIF&)> get;
  uint64_t absent;
};

// Runs both tables against an adapter of each kind. A new getter or operation needs only a new row
// here, and its name shows up in the failure message.
TEST(KorrimaAdapter, WithoutAMediaObjectEveryAdapterGivesTheDefaults) {
  // The state is signed, so it is cast to 32 bits before it is widened: -1 then compares as
  // 0xFFFFFFFF and not as a sign-extended 64-bit value.
  const Getter getters[] = {
      {"state", [](_TImageKorrimaIF& a) { return static_cast<uint64_t>(static_cast<uint32_t>(a.GetState())); },
       0xFFFFFFFFu},
      {"value5", [](_TImageKorrimaIF& a) { return a.GetValue5(); }, 0},
      {"duration", [](_TImageKorrimaIF& a) { return a.GetDuration(); }, 0},
      {"value7", [](_TImageKorrimaIF& a) { return a.GetValue7(); }, 0},
      {"value8", [](_TImageKorrimaIF& a) { return a.GetValue8(); }, 0},
      {"aspect x", [](_TImageKorrimaIF& a) { return a.GetAspectX(); }, 1},
      {"aspect y", [](_TImageKorrimaIF& a) { return a.GetAspectY(); }, 1},
      {"rate numerator", [](_TImageKorrimaIF& a) { return a.GetFrameRateNumerator(); }, 0},
      {"rate denominator", [](_TImageKorrimaIF& a) { return a.GetFrameRateDenominator(); }, 0},
      {"total frames", [](_TImageKorrimaIF& a) { return a.GetTotalFrames(); }, 0},
      {"video kind", [](_TImageKorrimaIF& a) { return a.GetVideoKind(); }, 255},
      {"width", [](_TImageKorrimaIF& a) { return a.GetWidth(); }, 0},
      {"height", [](_TImageKorrimaIF& a) { return a.GetHeight(); }, 0},
      {"value19", [](_TImageKorrimaIF& a) { return a.GetValue19(); }, 0},
      {"flag20", [](_TImageKorrimaIF& a) { return uint64_t{a.GetFlag20()}; }, 0},
  };
  // These calls take arguments and return a code, which must be kKorrimaNoObject in each row. The
  // two open rows come first, so the rows after them also show that a failed open leaves the
  // adapter without an object.
  const Getter codes[] = {
      {"open", [](_TImageKorrimaIF& a) { return a.Open(u"/nonexistent/clip.avi"); }, kKorrimaNoObject},
      {"open null", [](_TImageKorrimaIF& a) { return a.Open(nullptr); }, kKorrimaNoObject},
      {"read frame",
       [](_TImageKorrimaIF& a) {
         uint8_t pixels[16];
         uint32_t size = sizeof pixels;
         KorrimaFrameInfo info{};
         return a.ReadFrame(0, 0, &info, pixels, &size);
       },
       kKorrimaNoObject},
      {"read frame 32",
       [](_TImageKorrimaIF& a) {
         uint8_t pixels[16];
         uint32_t size = sizeof pixels;
         return a.ReadFrame32(0, nullptr, pixels, &size);
       },
       kKorrimaNoObject},
      {"output format", [](_TImageKorrimaIF& a) { return a.SetOutputFormat(4, 4, 2, 0, 0); }, kKorrimaNoObject},
      {"sub A", [](_TImageKorrimaIF& a) { return a.SetSubParamA(0, 1); }, kKorrimaNoObject},
      {"sub B", [](_TImageKorrimaIF& a) { return a.SetSubParamB(0, 1); }, kKorrimaNoObject},
  };
  // Without a library on the search, opening fails for every adapter; the version
  // adapters are made for each version directly.
  const std::pair<int32_t, uint32_t> versions[] = {{0, 0},  {3, 0}, {4, 0}, {5, 0},  {5, 5},  {6, 0},
                                                   {7, 0},  {8, 0}, {9, 0}, {9, 5},  {10, 0}, {10, 5}};
  // The getters run before the codes table, so they see an adapter on which no open has been tried
  // yet.
  for (auto [major, minor] : versions) {
    Adapter adapter(TKorrimaMediaObjectManager::CreateAdapterForVersion(major, minor));
    SCOPED_TRACE(testing::Message() << "adapter " << AdapterId(adapter.get()));
    for (const Getter& g : getters) EXPECT_EQ(g.get(*adapter), g.absent) << g.name;
    for (const Getter& g : codes) EXPECT_EQ(g.get(*adapter), g.absent) << g.name;
    EXPECT_EQ(adapter->GetMediaObject(), nullptr);
    // Neither call has a result to compare; the test asks only that both return normally with no
    // object open.
    adapter->CallOp0();
    adapter->Close();
  }
  // Checks the condition the whole case rests on: with a library loaded, the open rows would no
  // longer be testing its absence.
  EXPECT_FALSE(LibraryLoaded());
}

// Covers the manager's own answers when its search finds nothing: version 0, an empty path,
// adapter 0 and false from both queries.
TEST(KorrimaManager, WithoutALibraryEveryAdapterIsTheNullOne) {
  TKorrimaMediaObjectManager& manager = TKorrimaMediaObjectManager::Instance();
  EXPECT_EQ(manager.GetVersion(), 0);
  EXPECT_EQ(manager.GetLibraryPath().GetLength(), 0);
  Adapter adapter(manager.CreateAdapter());
  EXPECT_EQ(AdapterId(adapter.get()), 0);
  // Set beforehand so that the comparison below reads a defined value even if the call were to
  // write nothing.
  uint32_t result = 0;
  EXPECT_EQ(manager.CreateMediaObject(u"/nonexistent/clip.avi", &result), nullptr);
  EXPECT_EQ(result, kKorrimaNoObject);
  EXPECT_FALSE(manager.QueryA(1));
  EXPECT_FALSE(manager.QueryB());
  EXPECT_FALSE(LibraryLoaded());
}

}  // namespace
