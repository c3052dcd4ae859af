#pragma once

// Every codec the field tables name, as one list of types: the tests' reader
// of parsed values and their variations of each field are both made from it.
// A field of a codec not listed here is named by `missing_readers` (a test
// asks it of every table).

#include "records/record_codecs.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velmora::model::records {

template <class... C> struct CodecList {};

using TableCodecs = CodecList<
    Codec<bool>, Codec<double>, Codec<float>, Codec<std::int32_t>, Codec<std::int64_t>, Codec<std::string>,
    Codec<std::uint8_t>, Codec<std::uint16_t>, Codec<std::uint32_t>, Codec<std::uint64_t>,
    Codec<std::array<double, 5>>, Codec<std::array<std::uint8_t, 3>>, Codec<std::map<std::string, double>>,
    Codec<std::map<std::string, float>>, Codec<std::optional<std::string>>,
    Codec<std::optional<std::array<std::uint8_t, 3>>>, Codec<std::optional<std::uint64_t>>,
    Codec<std::optional<Insert>>, Codec<std::optional<SurroundPan>>, Codec<std::optional<TimeFormat>>,
    Codec<std::optional<ZoomToggle>>, Codec<std::set<std::string>>, Codec<ClipContent>,
    Codec<std::vector<float>>, Codec<std::vector<std::string>>,
    Codec<std::vector<std::pair<std::int64_t, std::string>>>,
    Codec<std::vector<std::pair<std::uint64_t, TrackHeight>>>, Codec<std::vector<std::uint64_t>>,
    Codec<std::vector<Bus>>, Codec<std::vector<CtrlEvent>>, Codec<std::vector<GainPoint>>,
    Codec<std::vector<MeterEvent>>, Codec<std::vector<Note>>, Codec<std::vector<OutputPath>>,
    Codec<std::vector<TempoEvent>>, Codec<AutoParam>, Codec<AutomationMode>, Codec<BitDepthSetting>,
    Codec<ChannelFormat>, Codec<Cow<std::map<std::uint64_t, AutoName>>>,
    Codec<Cow<std::map<std::uint64_t, Sequence>>>, Codec<CowVec<std::optional<Insert>, NoIndex>>,
    Codec<CowVec<std::optional<SendSlot>, NoIndex>>, Codec<CowVec<AutomationLane, NoIndex>>,
    Codec<CowVec<AutomationPoint, NoIndex>>, Codec<CowVec<Clip, ClipIndex>>, Codec<CowVec<Group, NoIndex>>,
    Codec<CowVec<MemoryLocation, MarkerIndex>>, Codec<CowVec<Playlist, NoIndex>>,
    Codec<CowVec<Source, NoIndex>>, Codec<CowVec<Track, TrackIndex>>, Codec<CowVec<VideoSource, NoIndex>>,
    Codec<CtrlKind>, Codec<EditMode>, Codec<EditState>, Codec<Fade>, Codec<FadeShape>, Codec<FileFormat>,
    Codec<FrameRate>, Codec<GridValue>, Codec<MarkerKind>, Codec<Mixer>, Codec<NoteValue>, Codec<Range>,
    Codec<Route>, Codec<Sequence>, Codec<TimeFormat>, Codec<Tool>, Codec<TrackHeight>, Codec<TrackKind>,
    Codec<ZoomState>, Letter, TempoField, Usize>;

} // namespace velmora::model::records
