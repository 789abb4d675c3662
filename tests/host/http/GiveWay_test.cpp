// Who gives way at the answer cap, over looks at the slots made up here: no sockets, no clock.
// Times are milliseconds; a client that took nothing for a second has stopped reading.
#include "host/http/GiveWay.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace haulhost {
namespace {

constexpr int64_t kNow = 1000000;
constexpr GiveWayTimes kTimes{kNow, 1000};
constexpr size_t kFresh = 100000;  // an address that holds no slot

// The kinds of answer, by what their client did up to now.
SlotAnswer Stalled(size_t address, int64_t blockedFor, int64_t readFor = 0) {
  return {address, kNow - blockedFor - readFor, 0, true, kNow - blockedFor};
}
SlotAnswer Reading(size_t address, int64_t age, int64_t sinceProgress = 20) {
  return {address, kNow - age, 0, true, kNow - sinceProgress};
}
SlotAnswer Busy(size_t address, int64_t age) { return {address, kNow - age, 0, false, 0}; }

// A look at the slots from a list of answers: the counts follow from them.
SlotSnapshot Look(std::vector<SlotAnswer> answers) {
  SlotSnapshot s;
  for (size_t i = 0; i < answers.size(); ++i) {
    answers[i].order = i;
    if (answers[i].address >= s.held.size()) s.held.resize(answers[i].address + 1);
    ++s.held[answers[i].address];
  }
  s.answers = std::move(answers);
  return s;
}

struct Case {
  std::string name;
  SlotSnapshot slots;
  size_t newcomer;
  std::optional<size_t> chosen;  // index into the answers
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  auto add = [&](std::string name, std::vector<SlotAnswer> answers, size_t newcomer, std::optional<size_t> chosen) {
    cases.push_back({std::move(name), Look(std::move(answers)), newcomer, chosen});
  };

  // One address (0) floods with answers it never reads, young or old, fast or slow, beside
  // players of addresses 1-3, one of them paused for longer than any flood answer lived.
  for (int64_t life : {1100, 3000, 30000}) {
    std::vector<SlotAnswer> a;
    for (int i = 0; i < 6; ++i) a.push_back(Stalled(0, life - i * 10));
    a.push_back(Reading(1, 60000));
    a.push_back(Stalled(2, 8000, 20000));  // paused
    a.push_back(Reading(3, 60000, 900));
    add("a flood living " + std::to_string(life) + " ms gives way to another address", a, kFresh, 0);
    add("a flood living " + std::to_string(life) + " ms gives way to a paused player's address", a, 2, 0);
    add("a flood living " + std::to_string(life) + " ms gives way to itself", a, 0, 0);
  }
  // A flood whose answers are all younger than a second: none stalled, and its address holds
  // more than anyone: its answer that took nothing for longest.
  add("a flood of answers not a second old", {Reading(0, 500, 400), Reading(0, 600, 500), Reading(0, 300, 250), Reading(1, 9000)},
      kFresh, 1);
  // A flood so fast that none of its answers lives a second: it still gives way before a
  // paused player, whose address holds no more than its share.
  add("a flood of answers not a second old beside a paused player",
      {Stalled(1, 6000, 30000), Reading(0, 500, 400), Reading(0, 600, 500), Reading(0, 300, 250), Reading(2, 9000)},
      kFresh, 2);
  add("a flood of answers not a second old, to a paused player's own address",
      {Stalled(1, 6000, 30000), Reading(0, 500, 400), Reading(0, 600, 500), Reading(0, 300, 250), Reading(2, 9000)}, 1,
      2);

  // 600 addresses with one stalled answer each beside seven players of other addresses,
  // reading or paused: no player is ever chosen.
  for (bool paused : {false, true}) {
    std::vector<SlotAnswer> a;
    for (size_t i = 0; i < 7; ++i)
      a.push_back(paused ? Stalled(600 + i, 5000 + static_cast<int64_t>(i) * 400, 20000) : Reading(600 + i, 20000));
    for (size_t i = 0; i < 600; ++i) a.push_back(Stalled(i, 1100 + static_cast<int64_t>((i * 7) % 600)));
    // The flood answer blocked longest: address 257 (257 * 7 % 600 = 599).
    const std::string players = paused ? "paused players" : "reading players";
    add("600 addresses beside " + players + ": a fresh address", a, kFresh, 7 + 257);
    add("600 addresses beside " + players + ": one of the 600 ends its own", a, 300, 7 + 300);
    // No address holds more than the player's: only its own answer, once paused.
    add("600 addresses beside " + players + ": a player's address", a, 603,
        paused ? std::optional<size_t>(3) : std::nullopt);
  }

  // Ties at 1: no one holds two more than a fresh address, so no answer being read gives way;
  // a stalled one does, the one blocked longest wherever its address sorts.
  add("a tie at 1, all read", {Reading(0, 9000), Reading(1, 9000), Reading(2, 9000)}, kFresh, std::nullopt);
  add("a tie at 1, the last address blocked longest",
      {Stalled(0, 2000), Stalled(1, 3000), Stalled(2, 4000), Reading(3, 9000)}, kFresh, 2);
  add("a tie at 1, the first address blocked longest",
      {Stalled(0, 4000), Stalled(1, 3000), Stalled(2, 2000), Reading(3, 9000)}, kFresh, 0);

  // Ties at 4: three addresses hold 4 stalled answers each and a TV 4 streams read at its
  // share, wherever the TV's address sorts; the stalled answer blocked longest goes.
  for (size_t tv : {0u, 1u, 3u}) {
    std::vector<SlotAnswer> a;
    size_t longest = 0;
    for (size_t address = 0; address < 4; ++address)
      for (size_t s = 0; s < 4; ++s) {
        if (address == tv) {
          a.push_back(Reading(address, 60000, 10 + static_cast<int64_t>(s)));
          continue;
        }
        // Blocked longest: the first answer (0 * 5 % 16 = 0), or with the TV there the 14th
        // (13 * 5 % 16 = 1).
        a.push_back(Stalled(address, 9000 - static_cast<int64_t>(((address * 4 + s) * 5) % 16) * 100));
        if (a.size() - 1 == (tv == 0 ? 13u : 0u)) longest = a.size() - 1;
      }
    add("a tie at 4 with the TV at address " + std::to_string(tv), a, kFresh, longest);
  }
  // A TV alone at the top with its streams read, others one below it with stalled answers:
  // those go first.
  add("a TV above stalled addresses",
      {Reading(0, 9000), Reading(0, 9000), Reading(0, 9000), Stalled(1, 2000), Stalled(1, 3000), Stalled(2, 2500),
       Stalled(2, 2600)},
      kFresh, 4);
  // Tied addresses whose answers are all read: the one whose client took nothing for longest,
  // across the tied addresses, wherever it sorts.
  add("a tie, all read, the last address's answer idle longest",
      {Reading(0, 9000, 10), Reading(0, 9000, 10), Reading(1, 9000, 10), Reading(1, 9000, 10), Reading(2, 9000, 10),
       Reading(2, 9000, 300)},
      kFresh, 5);
  add("a tie, all read, the first address's answer idle longest",
      {Reading(0, 9000, 300), Reading(0, 9000, 10), Reading(1, 9000, 10), Reading(1, 9000, 10), Reading(2, 9000, 10),
       Reading(2, 9000, 10)},
      kFresh, 0);
  add("a tie, all read alike: the oldest", {Reading(0, 9000), Reading(0, 9000), Reading(1, 9500), Reading(1, 9000)},
      kFresh, 2);

  // Steady readers: one address holds many answers read all along.
  {
    std::vector<SlotAnswer> a;
    for (int i = 0; i < 6; ++i) a.push_back(Reading(0, 30000, 10 + i * 20));
    a.push_back(Reading(1, 60000, 500));
    a.push_back(Reading(2, 60000, 500));
    add("steady readers give way to a fresh address", a, kFresh, 5);
    add("steady readers give way to a player's address", a, 1, 5);
    add("steady readers give none to their own address", a, 0, std::nullopt);
  }
  add("one more than the newcomer's is not enough", {Reading(0, 9000), Reading(0, 9000), Reading(1, 9000)}, 1,
      std::nullopt);

  // Busy answers, still working before their first write, cannot give their slot back in time.
  add("busy answers give none", {Busy(0, 5000), Busy(0, 6000), Busy(0, 7000), Busy(0, 8000)}, 1, std::nullopt);
  add("busy answers beside one being written",
      {Busy(0, 5000), Busy(0, 6000), Reading(0, 7000), Busy(0, 8000), Reading(1, 9000)}, kFresh, 2);
  add("a busy answer that began long ago is not stalled", {Busy(0, 60000), Busy(0, 60000), Busy(0, 60000)}, 0,
      std::nullopt);

  // A newcomer of the top address: only a stalled answer of its own gives way.
  add("the top address's newcomer ends its own stalled answer",
      {Reading(0, 9000), Stalled(0, 1500), Reading(0, 9000), Reading(1, 9000)}, 0, 1);
  add("the top address's newcomer with none stalled is refused",
      {Reading(0, 9000), Reading(0, 9000), Reading(0, 9000), Stalled(1, 9000)}, 0, std::nullopt);
  // An address holding no more than the newcomer's keeps even a stalled answer.
  add("a stalled answer of an address holding fewer stays",
      {Reading(0, 9000), Reading(0, 9000), Stalled(1, 9000)}, 0, std::nullopt);
  add("a client that took nothing for just under the allowance is being read",
      {Reading(0, 9000, 999), Reading(1, 9000)}, kFresh, std::nullopt);
  return cases;
}

TEST(GiveWayChoiceTest, ChoosesByOneRule) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ChooseGiveWay(c.slots, c.newcomer, kTimes), c.chosen);
  }
}

// A TV holds 4 streams at its share while 127 addresses hold 4 stalled answers each; ten
// newcomers of fresh addresses come one after another, each taking the slot freed for it and
// reading: the TV keeps all four, wherever its address sorts.
TEST(GiveWayChoiceTest, ATvAtItsShareKeepsEveryStreamAsNewcomersCome) {
  for (size_t tv : {0u, 20u, 127u}) {
    SCOPED_TRACE("the TV at address " + std::to_string(tv));
    std::vector<SlotAnswer> answers;
    for (size_t address = 0; address < 128; ++address)
      for (int s = 0; s < 4; ++s)
        answers.push_back(address == tv ? Reading(address, 60000) : Stalled(address, 2000 + static_cast<int64_t>(address)));
    SlotSnapshot slots = Look(answers);
    for (size_t n = 0; n < 10; ++n) {
      const auto chosen = ChooseGiveWay(slots, 1000 + n, kTimes);
      ASSERT_TRUE(chosen);
      EXPECT_NE(slots.answers[*chosen].address, tv);
      --slots.held[slots.answers[*chosen].address];
      slots.answers.erase(slots.answers.begin() + static_cast<std::ptrdiff_t>(*chosen));
      slots.held.resize(1001 + n);
      slots.held[1000 + n] = 1;
      slots.answers.push_back(Reading(1000 + n, 0));
    }
    EXPECT_EQ(slots.held[tv], 4u);
  }
}

}  // namespace
}  // namespace haulhost
