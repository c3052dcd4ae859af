// The field tables of the mixer: a strip, its inserts and sends, busses,
// outputs and automation lanes.

#include "records/record_codecs.h"

namespace velmora::model::records {

const std::vector<Field<Mixer>>& RecordInfo<Mixer>::fields() {
    static const std::vector<Field<Mixer>> f = {
        field("volume_db", &Mixer::volume_db),
        field("pan", &Mixer::pan),
        field("mute", &Mixer::mute),
        field("solo", &Mixer::solo),
        field("solo_safe", &Mixer::solo_safe, Def),
        field("record_arm", &Mixer::record_arm, Def),
        field("input_monitor", &Mixer::input_monitor, Def),
        field("phase_invert", &Mixer::phase_invert, Def),
        field("input", &Mixer::input),
        field("output", &Mixer::output),
        field("inserts", &Mixer::inserts),
        field("sends", &Mixer::sends),
        field("automation_mode", &Mixer::automation_mode),
        field("trim_db", &Mixer::trim_db, Def),
        field("vca", &Mixer::vca, OptDef),
        field("surround", &Mixer::surround, OptDef),
    };
    return f;
}

const std::vector<Field<Insert>>& RecordInfo<Insert>::fields() {
    static const std::vector<Field<Insert>> f = [] {
        std::vector<Field<Insert>> t = {
            field("plugin", &Insert::plugin),         field("params", &Insert::params, Def),
            field("bypass", &Insert::bypass, Def),    field("active", &Insert::active, Def),
            field("preset", &Insert::preset, Def),    field("state", &Insert::state, OptDef),
            field("sample", &Insert::sample, OptDef),
        };
        // The one place where an absent value leaves its key out.
        t[5].skip_when = &holds_none<std::string>;
        t[6].skip_when = &holds_none<Id>;
        return t;
    }();
    return f;
}

const std::vector<Field<SendSlot>>& RecordInfo<SendSlot>::fields() {
    static const std::vector<Field<SendSlot>> f = {
        field("target", &SendSlot::target),
        field("level_db", &SendSlot::level_db),
        field("pan", &SendSlot::pan),
        field("mute", &SendSlot::mute),
        field("pre_fader", &SendSlot::pre_fader),
        field("follow_main_pan", &SendSlot::follow_main_pan, Def),
        field("surround", &SendSlot::surround, OptDef),
    };
    return f;
}

const std::vector<Field<SurroundPan>>& RecordInfo<SurroundPan>::fields() {
    static const std::vector<Field<SurroundPan>> f = {
        field("x", &SurroundPan::x, Def),           field("y", &SurroundPan::y, Def),
        field("z", &SurroundPan::z, Def),           field("divergence", &SurroundPan::divergence, Def),
        field("center", &SurroundPan::center, Def), field("lfe_db", &SurroundPan::lfe_db, Def),
    };
    return f;
}

const std::vector<Field<Bus>>& RecordInfo<Bus>::fields() {
    static const std::vector<Field<Bus>> f = {
        field("id", &Bus::id),
        field("name", &Bus::name),
        field("format", &Bus::format),
    };
    return f;
}

const std::vector<Field<OutputPath>>& RecordInfo<OutputPath>::fields() {
    static const std::vector<Field<OutputPath>> f = {
        field("name", &OutputPath::name),
        field("first_channel", &OutputPath::first_channel),
        field("format", &OutputPath::format),
    };
    return f;
}

const std::vector<Field<AutomationLane>>& RecordInfo<AutomationLane>::fields() {
    static const std::vector<Field<AutomationLane>> f = {
        field("param", &AutomationLane::param),
        field("points", &AutomationLane::points),
        field("enabled", &AutomationLane::enabled, Def),
    };
    return f;
}

const std::vector<Field<AutomationPoint>>& RecordInfo<AutomationPoint>::fields() {
    static const std::vector<Field<AutomationPoint>> f = {
        field("at", &AutomationPoint::at),
        field("value", &AutomationPoint::value),
    };
    return f;
}

const std::vector<Field<PluginParam>>& RecordInfo<PluginParam>::fields() {
    static const std::vector<Field<PluginParam>> f = {
        field("slot", &PluginParam::slot),
        field("param", &PluginParam::param),
    };
    return f;
}

template struct RecordCodec<Mixer>;
template struct RecordCodec<Insert>;
template struct RecordCodec<SendSlot>;
template struct RecordCodec<SurroundPan>;
template struct RecordCodec<Bus>;
template struct RecordCodec<OutputPath>;
template struct RecordCodec<AutomationLane>;
template struct RecordCodec<AutomationPoint>;
template struct RecordCodec<PluginParam>;

} // namespace velmora::model::records
