// Track presets: one track's mixer strip and instrument as a JSON document,
// read back and put on other tracks.

#include <velmora/engine/track_ops.h>

#include <velmora/engine/values.h>
#include <velmora/model/input_file.h>
#include <velmora/model/session_file.h>

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace velmora::engine::track_ops {
namespace {

// Written into each preset and handed to the reader as the tag to look for, so changing it makes
// presets saved earlier unrecognised.
constexpr std::string_view kPresetFormat = "velmora-track-preset";
constexpr unsigned kPresetVersion = 1;

// A parameter the file gave beyond the float range is held at the range's
// edge, so the session stays one that can be written and read again.
void hold_params(model::Insert& insert) {
    // JSON has no infinity or NaN. An infinite value becomes the largest float of the same sign,
    // and NaN becomes 0.
    constexpr float kMax = std::numeric_limits<float>::max();
    for (auto& [id, value] : insert.params)
        if (std::isinf(value))
            value = value > 0 ? kMax : -kMax;
        else if (std::isnan(value))
            value = 0.0f;
}

std::string file_message(std::string_view path, std::string_view message) {
    return fmt::format("{}: {}", model::shown_name(path), message);
}

} // namespace

// Takes in more than a preset puts back: `read_preset` returns only the mixer and instrument, so
// colour, comments and name do not reach the other tracks.
json::Value preset_document(const model::Track& track) {
    json::Value doc = json::Value::object();
    doc["color"] = json::Value::array({track.color[0], track.color[1], track.color[2]});
    doc["comments"] = track.comments;
    // An unset value is written as null, so the key is present either way.
    doc["elastic"] = track.elastic ? json::Value(*track.elastic) : json::Value(nullptr);
    doc["format"] = kPresetFormat;
    doc["instrument"] = track.instrument ? values::to_value(*track.instrument) : json::Value(nullptr);
    doc["kind"] = model::track_kind_key(track.kind);
    doc["mixer"] = values::to_value(track.mixer);
    doc["name"] = track.name;
    doc["version"] = kPresetVersion;
    doc["width"] = track.format.display_name();
    return doc;
}

Result<TrackPreset, EngineError> read_preset(std::string_view path, std::string_view text) {
    // The checks run from general to specific: unreadable records, then a missing format tag, then
    // a refused mixer. Each failure is an I/O error that starts with the file's shown name.
    auto records = model::read_preset_records(text, kPresetFormat);
    if (!records)
        return err(EngineError::io(file_message(path, records.error())));
    if (!records->named)
        return err(EngineError::io(fmt::format("{}: not a Velmora track preset", model::shown_name(path))));
    if (!records->mixer)
        return err(EngineError::io(file_message(path, records->mixer_refused)));
    TrackPreset preset{std::move(*records->mixer), std::move(records->instrument)};
    preset.mixer.normalize();
    // Empty insert slots are filtered out first, so `hold_params` can follow the slot without a
    // test.
    preset.mixer.inserts.update_if([](const auto& slot) { return slot.has_value(); },
                                   [](auto& slot) { hold_params(*slot); });
    if (preset.instrument)
        hold_params(*preset.instrument);
    return preset;
}

void apply_preset(Session& session, const std::vector<Id>& tracks, const TrackPreset& preset) {
    for (Id id : tracks) {
        model::Track* track = session.find_track(id);
        if (track == nullptr)
            continue;
        // A copy, not a reference, because the next line overwrites the whole strip. Routing, VCA
        // and record arm belong to the track and are put back from it.
        const model::Mixer kept = track->mixer;
        track->mixer = preset.mixer;
        track->mixer.input = kept.input;
        track->mixer.output = kept.output;
        track->mixer.vca = kept.vca;
        track->mixer.record_arm = kept.record_arm;
        // The number of pan values has to suit the track: a preset with two leaves a track with
        // one at its own pan.
        if (track->mixer.pan.size() != kept.pan.size())
            track->mixer.pan = kept.pan;
        // A preset without an instrument leaves the track's own in place, and tracks of other
        // kinds never receive one.
        if (preset.instrument && track->kind == model::TrackKind::Instrument)
            track->instrument = preset.instrument;
    }
}

} // namespace velmora::engine::track_ops
