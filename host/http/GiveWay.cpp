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

  std::optional<size_t> best;
  // Stalled answers first. A paused player has read for a while before it stopped; a client
  // that stopped at once (a flood of requests it never reads) goes before it, however long
  // the player's pause.
  auto stalledFirst = [&](const SlotAnswer& x, const SlotAnswer& y) {
    const bool xAtOnce = x.blockedSince - x.start < times.stalledAfter;
    const bool yAtOnce = y.blockedSince - y.start < times.stalledAfter;
    if (xAtOnce != yAtOnce) return xAtOnce;
    if (x.blockedSince != y.blockedSince) return x.blockedSince < y.blockedSince;
    return older(x, y);
  };
  for (size_t i = 0; i < slots.answers.size(); ++i) {
    const SlotAnswer& a = slots.answers[i];
    if (!stalled(a) || (held(a) <= own && a.address != newcomer)) continue;
    if (!best || stalledFirst(a, slots.answers[*best])) best = i;
  }
  if (best) return best;

  // Answers being read: only from the addresses holding the most, and only at two more than
  // the newcomer's, so that the shares come closer and never swap.
  size_t most = 0;
  for (const SlotAnswer& a : slots.answers)
    if (a.writing && held(a) > most) most = held(a);
  if (most < own + 2) return std::nullopt;
  auto readFirst = [&](const SlotAnswer& x, const SlotAnswer& y) {
    if (x.blockedSince != y.blockedSince) return x.blockedSince < y.blockedSince;
    return older(x, y);
  };
  for (size_t i = 0; i < slots.answers.size(); ++i) {
    const SlotAnswer& a = slots.answers[i];
    if (!a.writing || held(a) != most) continue;
    if (!best || readFirst(a, slots.answers[*best])) best = i;
  }
  return best;
}

}  // namespace haulhost
