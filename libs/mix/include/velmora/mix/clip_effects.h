#pragma once

// Clip effects: a clip's own seven-band EQ, compressor and output gain,
// applied to its audio before it joins the track. The settings are named
// values of the session's edit state under "clip_fx.<clip id>."; the option
// flag "clip_fx.bypass.<clip id>" switches them off. Reading the settings
// neither allocates nor locks; only making or dropping an instance does.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/dsp/plugin.h"
#include "velmora/model/ids.h"
#include "velmora/model/session.h"

namespace velmora::mix {

// One setting: the key after the clip's prefix ("eq.<param>", "comp.<param>",
// "gain" or anything else, which is ignored) and its value.
struct ClipFxSetting {
    std::string_view key;
    double value = 0.0;
};

// The settings of one clip in key order: a view into the session's edit
// state, valid while that state is neither changed nor destroyed.
class ClipFxSettings {
public:
    using Values = std::map<std::string, double>;

    class iterator {
    public:
        iterator(Values::const_iterator it, std::size_t prefix) : it_(it), prefix_(prefix) {}
        ClipFxSetting operator*() const {
            return {std::string_view(it_->first).substr(prefix_), it_->second};
        }
        iterator& operator++() {
            ++it_;
            return *this;
        }
        friend bool operator==(const iterator& a, const iterator& b) { return a.it_ == b.it_; }

    private:
        Values::const_iterator it_;
        std::size_t prefix_;
    };

    ClipFxSettings(Values::const_iterator first, Values::const_iterator last, std::size_t prefix)
        : first_(first), last_(last), prefix_(prefix) {}

    iterator begin() const { return {first_, prefix_}; }
    iterator end() const { return {last_, prefix_}; }

private:
    Values::const_iterator first_;
    Values::const_iterator last_;
    std::size_t prefix_;
};

// None when the clip's effects are bypassed or it has no settings.
std::optional<ClipFxSettings> clip_effects(const model::Session& session, model::Id clip);

// The instances of one clip's effects.
struct ClipFxState {
    std::unique_ptr<dsp::Plugin> eq;   // the eq_7band built-in
    std::unique_ptr<dsp::Plugin> comp; // the compressor built-in
    std::size_t channels = 0;          // what the instances are prepared for
    float output_gain_db = 0.0f;
    float sample_rate = 48000.0f;
};

// Brings the state in line with the settings: makes or drops the EQ and the
// compressor as settings for them appear or vanish (an instance that stays
// keeps its state), sends the parameter values that differ from the
// instance's, and sets the output gain (-144..24 dB; NaN is 0 dB).
void sync_clip_effects(ClipFxState& state, const ClipFxSettings& settings);

// The factor of an output gain: 1 within 1e-6 of 0 dB, silence at -144 dB or below.
float clip_fx_gain(float db);

} // namespace velmora::mix
