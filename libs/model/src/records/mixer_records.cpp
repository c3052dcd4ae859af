// The field tables of the mixer: a strip, its inserts and sends, busses,
// outputs and automation lanes.

#include "records/record_codecs.h"

namespace velmora::model::records {

// Entries with no presence mark are required, so a strip without "pan" is refused, while one
// without "trim_db" keeps what Mixer{} holds. For vca and surround a missing key means no value.
// They don't ask for UnlessAbsent, so an empty one still gets its key, with null behind it.
constexpr Table kMixerFields{
    field<&Mixer::volume_db>("volume_db"),
    field<&Mixer::pan>("pan"),
    field<&Mixer::mute>("mute"),
    field<&Mixer::solo>("solo"),
    field<&Mixer::solo_safe>("solo_safe", Def),
    field<&Mixer::record_arm>("record_arm", Def),
    field<&Mixer::input_monitor>("input_monitor", Def),
    field<&Mixer::phase_invert>("phase_invert", Def),
    field<&Mixer::input>("input"),
    field<&Mixer::output>("output"),
    field<&Mixer::inserts>("inserts"),
    field<&Mixer::sends>("sends"),
    field<&Mixer::automation_mode>("automation_mode"),
    field<&Mixer::trim_db>("trim_db", Def),
    field<&Mixer::vca>("vca", OptDef),
    field<&Mixer::surround>("surround", OptDef),
};

// A track preset holds a strip and an instrument slot by their value forms.
static_assert(kMixerFields.has_values(), "each field of a strip has its value form");

// The table has static storage, so a Fields that refers to it stays valid after the return.
Fields<Mixer> RecordInfo<Mixer>::fields() {
    return kMixerFields;
}

// The one table where an absent value leaves its key out.
constexpr Table kInsertFields{
    field<&Insert::plugin>("plugin"),
    field<&Insert::params>("params", Def),
    field<&Insert::bypass>("bypass", Def),
    field<&Insert::active>("active", Def),
    field<&Insert::preset>("preset", Def),
    field<&Insert::state>("state", OptDef, Written::UnlessAbsent),
    field<&Insert::sample>("sample", OptDef, Written::UnlessAbsent),
};

// field_as leaves a field's value function unset when its codec has no value(). This check stops
// the build if a codec used above loses that function, before a preset can run into it.
static_assert(kInsertFields.has_values(), "each field of an insert has its value form");

Fields<Insert> RecordInfo<Insert>::fields() {
    return kInsertFields;
}

constexpr Table kSendSlotFields{
    field<&SendSlot::target>("target"),
    field<&SendSlot::level_db>("level_db"),
    field<&SendSlot::pan>("pan"),
    field<&SendSlot::mute>("mute"),
    field<&SendSlot::pre_fader>("pre_fader"),
    field<&SendSlot::follow_main_pan>("follow_main_pan", Def),
    field<&SendSlot::surround>("surround", OptDef),
};

static_assert(kSendSlotFields.has_values(), "each field of a send has its value form");

Fields<SendSlot> RecordInfo<SendSlot>::fields() {
    return kSendSlotFields;
}

// Each key here has a default, so an empty object is a valid surround pan and reads as
// SurroundPan{}.
constexpr Table kSurroundPanFields{
    field<&SurroundPan::x>("x", Def),           field<&SurroundPan::y>("y", Def),
    field<&SurroundPan::z>("z", Def),           field<&SurroundPan::divergence>("divergence", Def),
    field<&SurroundPan::center>("center", Def), field<&SurroundPan::lfe_db>("lfe_db", Def),
};

static_assert(kSurroundPanFields.has_values(), "each field of a surround pan has its value form");

Fields<SurroundPan> RecordInfo<SurroundPan>::fields() {
    return kSurroundPanFields;
}

constexpr Table kBusFields{
    field<&Bus::id>("id"),
    field<&Bus::name>("name"),
    field<&Bus::format>("format"),
};

static_assert(kBusFields.has_values(), "each field of a bus has its value form");

Fields<Bus> RecordInfo<Bus>::fields() {
    return kBusFields;
}

constexpr Table kOutputPathFields{
    field<&OutputPath::name>("name"),
    field<&OutputPath::first_channel>("first_channel"),
    field<&OutputPath::format>("format"),
};

static_assert(kOutputPathFields.has_values(), "each field of an output path has its value form");

Fields<OutputPath> RecordInfo<OutputPath>::fields() {
    return kOutputPathFields;
}

// No has_values() check follows this table, so nothing at compile time promises a value form for a
// lane. Code that needs one has to establish it first.
constexpr Table kAutomationLaneFields{
    field<&AutomationLane::param>("param"),
    field<&AutomationLane::points>("points"),
    field<&AutomationLane::enabled>("enabled", Def),
};

Fields<AutomationLane> RecordInfo<AutomationLane>::fields() {
    return kAutomationLaneFields;
}

constexpr Table kAutomationPointFields{
    field<&AutomationPoint::at>("at"),
    field<&AutomationPoint::value>("value"),
};

static_assert(kAutomationPointFields.has_values(), "each field of an automation point has its value form");

Fields<AutomationPoint> RecordInfo<AutomationPoint>::fields() {
    return kAutomationPointFields;
}

// The payload of the "Plugin" variant of AutoParam, as in {"Plugin": {"slot": 1, "param":
// "gain"}}. Both keys are required.
constexpr Table kPluginParamFields{
    field<&PluginParam::slot>("slot"),
    field<&PluginParam::param>("param"),
};

Fields<PluginParam> RecordInfo<PluginParam>::fields() {
    return kPluginParamFields;
}

// These emit the one compiled copy of write, pull and value for each record here. The header
// declares the same instantiations extern, so other files refer to these copies, and dropping a
// line leaves their calls unresolved at link time.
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
