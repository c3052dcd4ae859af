/*
 * Forces note and controller positions into plus or minus kPositionLimit, and tests whether they
 * already lie there. Both methods use the same bounds, so a change to one must be made in the
 * other.
 */
#include <velmora/model/sequence.h>

#include <velmora/model/arith.h>

#include <algorithm>

namespace velmora::model {

void Sequence::clamp_positions() {
    for (Note& note : notes) {
        note.start = arith::clamp(note.start, -kPositionLimit, kPositionLimit);
        // A zero or negative length becomes one tick, the shortest that positions_in_bounds
        // accepts.
        note.length = arith::clamp(note.length, Ticks{1}, kPositionLimit);
    }
    for (CtrlEvent& ev : ctrls)
        ev.tick = arith::clamp(ev.tick, -kPositionLimit, kPositionLimit);
}

bool Sequence::positions_in_bounds() const {
    auto within = [](Ticks t) { return t >= -kPositionLimit && t <= kPositionLimit; };
    return std::all_of(notes.begin(), notes.end(),
                       [&](const Note& n) {
                           return within(n.start) && n.length >= 1 && n.length <= kPositionLimit;
                       }) &&
           std::all_of(ctrls.begin(), ctrls.end(), [&](const CtrlEvent& e) { return within(e.tick); });
}

} // namespace velmora::model
