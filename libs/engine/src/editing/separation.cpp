// Separating clips at a position, and the automatic names of the pieces.

#include "common.h"

#include <velmora/engine/editing.h>

namespace velmora::engine::editing {

using namespace detail;

namespace {

// A clip can only be cut where both pieces can begin or end: within the
// position limit, although a clip's end may lie beyond it.
bool straddles(const Clip& c, Samples position) {
    // Both comparisons with the clip's edges are strict, so a position on its own start or end
    // makes no cut.
    return c.start < position && c.end() > position && position <= model::kPositionLimit;
}

} // namespace

// Both pieces start as full copies and are trimmed from opposite sides; the left keeps the id and
// the right takes right_id. Returns nothing when the position does not cut the clip.
std::optional<std::pair<Clip, Clip>> split_clip_at(const Clip& clip, Samples position, Id right_id,
                                                   const model::TempoMap& tempo, std::uint32_t rate) {
    if (!straddles(clip, position))
        return std::nullopt;
    Clip left = clip;
    Clip right = clip;
    right.id = right_id;
    left.set_end(position);
    right.trim_start(position);
    // The new edges get default fades in place of the copied ones, which belonged to the old ends
    // of the clip.
    left.fade_out = model::Fade{};
    right.fade_in = model::Fade{};

    auto* lm = std::get_if<model::MidiContent>(&left.content);
    auto* rm = std::get_if<model::MidiContent>(&right.content);
    if (lm && rm) {
        // Events count in ticks from the clip start. Both positions are converted before
        // subtracting, since with tempo changes the ticks of a span depend on where it lies.
        const model::Ticks cut =
            arith::sat_sub(tempo.sample_to_tick(position, rate), tempo.sample_to_tick(clip.start, rate));
        model::Sequence& ls = lm->sequence;
        model::Sequence& rs = rm->sequence;
        // With the cut at 960, a note at 900 stays left, its length untouched here, and one at 960
        // goes right and becomes 0.
        std::erase_if(ls.notes, [&](const model::Note& n) { return n.start >= cut; });
        std::erase_if(ls.ctrls, [&](const model::CtrlEvent& e) { return e.tick >= cut; });
        std::erase_if(rs.notes, [&](const model::Note& n) { return n.start < cut; });
        std::erase_if(rs.ctrls, [&](const model::CtrlEvent& e) { return e.tick < cut; });
        for (model::Note& n : rs.notes)
            n.start = arith::sat_sub(n.start, cut);
        for (model::CtrlEvent& e : rs.ctrls)
            e.tick = arith::sat_sub(e.tick, cut);
    }
    return std::make_pair(std::move(left), std::move(right));
}

void trim_midi_head(Clip& clip, Samples old_start, const model::TempoMap& tempo, std::uint32_t rate) {
    auto* midi = std::get_if<model::MidiContent>(&clip.content);
    if (!midi)
        return;
    // Expects clip.start to have been moved already. f is negative when the clip grew to the left,
    // and subtracting it moves events later, so they keep their place in time: from tick 960 to
    // tick 480, a note at 0 becomes 480.
    const model::Ticks f =
        arith::sat_sub(tempo.sample_to_tick(clip.start, rate), tempo.sample_to_tick(old_start, rate));
    if (f == 0)
        return;
    model::Sequence& s = midi->sequence;
    std::erase_if(s.notes, [&](const model::Note& n) { return n.start < f; });
    std::erase_if(s.ctrls, [&](const model::CtrlEvent& e) { return e.tick < f; });
    for (model::Note& n : s.notes)
        n.start = arith::sat_sub(n.start, f);
    for (model::CtrlEvent& e : s.ctrls)
        e.tick = arith::sat_sub(e.tick, f);
}

EditResult<std::size_t> split_clips_at(Session& session, Id track, Samples position) {
    const Playlist* view = active_playlist(session, track);
    if (!view)
        return std::size_t{0};
    std::vector<std::size_t> cut;
    // near narrows the search to a span of indexes; straddles makes the actual decision.
    const model::ClipSpan near = view->near(position, position);
    for (std::size_t i = near.first; i < near.last; ++i)
        if (straddles(view->clips[i], position))
            cut.push_back(i);
    if (cut.empty())
        return std::size_t{0};
    // Drawn before the playlist is made writable, so that a failure leaves it unchanged.
    auto ids = take_ids(session, cut.size());
    if (!ids)
        return err(ids.error());

    const model::TempoMap& tempo = session.tempo;
    const std::uint32_t rate = session.sample_rate;
    std::vector<Clip> rights;
    rights.reserve(cut.size());
    Playlist& p = *writable_playlist(session, track);
    for (std::size_t i : cut) {
        // The most recently drawn id first, so the earliest clip gets the highest.
        const Id right_id = ids->back();
        ids->pop_back();
        auto pieces = split_clip_at(std::as_const(p.clips)[i], position, right_id, tempo, rate);
        apply_auto_name(session.auto_names.mut(), pieces->second);
        // The left piece takes the old slot, which keeps the remaining indexes in cut valid;
        // inserting the right pieces here would shift them.
        p.clips.replace(i, std::move(pieces->first));
        rights.push_back(std::move(pieces->second));
    }
    // Each right piece followed its left one before the stable sort into
    // playlist order, so it came before any clip of the same start and id.
    if (p.clips.index().valid() && p.clips.index().sorted()) {
        const model::ClipList& read = p.clips;
        for (Clip& right : rights)
            p.clips.insert(std::lower_bound(read.begin(), read.end(), right, in_playlist_order),
                           std::move(right));
        return cut.size();
    }
    std::vector<Clip> rebuilt;
    rebuilt.reserve(p.clips.size() + cut.size());
    auto next = rights.begin();
    // cut is ascending and rights is in the same order, so one step of next per hit pairs each
    // right piece with its left.
    for (std::size_t i = 0; i < p.clips.size(); ++i) {
        rebuilt.push_back(std::as_const(p.clips)[i]);
        if (next != rights.end() && std::binary_search(cut.begin(), cut.end(), i))
            rebuilt.push_back(std::move(*next++));
    }
    p.clips = std::move(rebuilt);
    p.sort_clips();
    return cut.size();
}

void apply_auto_name(std::map<Id, AutoName>& auto_names, Clip& clip) {
    if (!clip.auto_name)
        return;
    auto it = auto_names.find(*clip.auto_name);
    if (it == auto_names.end())
        return;
    clip.name = format_auto_name(it->second, 0);
    // Advanced after use, so the next clip named from this entry gets the following number, until
    // the number saturates.
    it->second.number = arith::sat_add_u(it->second.number, 1);
}

std::string format_auto_name(const AutoName& templ, std::uint64_t offset) {
    std::string out = templ.name;
    // zeros is a count of leading zeros, not a width: the name Take with zeros 2 and number 9
    // gives Take009, and number 10 gives Take0010.
    out.append(templ.zeros, '0');
    out += std::to_string(arith::sat_add_u(templ.number, offset));
    out += templ.suffix;
    return out;
}

} // namespace velmora::engine::editing
