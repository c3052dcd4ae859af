/*
 * Pulls note and controller positions into plus or minus kPositionLimit and raises any note length
 * below one tick to 1, changing the sequence in place.
 */
#include <velmora/model/sequence.h>

#include <velmora/model/arith.h>

namespace velmora::model {

void Sequence::clamp_positions() {
    for (Note& note : notes) {
        note.start = arith::clamp(note.start, -kPositionLimit, kPositionLimit);
        note.length = arith::clamp(note.length, Ticks{1}, kPositionLimit);
    }
    for (CtrlEvent& ev : ctrls)
        ev.tick = arith::clamp(ev.tick, -kPositionLimit, kPositionLimit);
}

} // namespace velmora::model
