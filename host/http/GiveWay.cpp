#include "host/http/GiveWay.h"

#include <tuple>

namespace haulhost {

std::optional<size_t> ChooseGiveWay(const SlotSnapshot& slots, size_t newcomer, const GiveWayTimes& times) {
  const size_t own = newcomer < slots.held.size() ? slots.held[newcomer] : 0;
  auto held = [&](const SlotAnswer& a) { return a.address < slots.held.size() ? slots.held[a.address] : 0; };
  auto stalled = [&](const SlotAnswer& a) { return a.writing && times.now - a.blockedSince >= times.stalledAfter; };
  auto older = [](const SlotAnswer& x, const SlotAnswer& y) {
    return std::tie(x.start, x.order) < std::tie(y.start, y.order);
  };

  // Ending an answer of an address holding two more than the newcomer's brings the shares
  // closer; one of an address holding one more, or of the newcomer's own, only swaps them.
  auto closer = [&](const SlotAnswer& a) { return held(a) >= own + 2; };
  auto swaps = [&](const SlotAnswer& a) { return held(a) == own + 1 || a.address == newcomer; };
  // A paused player has read for a while before it stopped; a client that stopped at once (a
  // flood of requests it never reads) goes before it, however long the player's pause.
  auto stalledFirst = [&](const SlotAnswer& x, const SlotAnswer& y) {
    const bool xAtOnce = x.blockedSince - x.start < times.stalledAfter;
    const bool yAtOnce = y.blockedSince - y.start < times.stalledAfter;
    if (xAtOnce != yAtOnce) return xAtOnce;
    if (x.blockedSince != y.blockedSince) return x.blockedSince < y.blockedSince;
    return older(x, y);
  };
  auto firstStalled = [&](auto&& eligible) {
    std::optional<size_t> best;
    for (size_t i = 0; i < slots.answers.size(); ++i) {
      const SlotAnswer& a = slots.answers[i];
      if (stalled(a) && eligible(a) && (!best || stalledFirst(a, slots.answers[*best]))) best = i;
    }
    return best;
  };

  if (const auto best = firstStalled(closer)) return best;

  // Answers being read: of the addresses holding the most, between them the one whose client
  // took nothing for longest, then the oldest.
  size_t most = 0;
  for (const SlotAnswer& a : slots.answers)
    if (a.writing && closer(a) && held(a) > most) most = held(a);
  auto readFirst = [&](const SlotAnswer& x, const SlotAnswer& y) {
    if (x.blockedSince != y.blockedSince) return x.blockedSince < y.blockedSince;
    return older(x, y);
  };
  std::optional<size_t> best;
  for (size_t i = 0; most && i < slots.answers.size(); ++i) {
    const SlotAnswer& a = slots.answers[i];
    if (a.writing && held(a) == most && (!best || readFirst(a, slots.answers[*best]))) best = i;
  }
  if (best) return best;

  return firstStalled(swaps);
}

}  // namespace haulhost
