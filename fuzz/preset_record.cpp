// Track preset texts: the strip and instrument slot a preset holds are read
// once, straight from the preset's text, by the field tables
// (read_preset_records), the input's own text and presets made to hold its
// parsed value; each reading must give the record, or the refusal word for
// word, that reading the parsed value itself gives, and the text's fault that
// parsing it gives.

#include <velmora/model/session_file.h>

#include "records/record_value_readers.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

using namespace velmora;
using namespace velmora::model;

namespace {

constexpr std::string_view kFormat = "velmora-track-preset";

// The records of the preset's text, read once from it, against its parsed value.
void same_preset(std::string_view text, const Result<json::Value, json::ParseError>& parsed) {
    const auto records = read_preset_records(text, kFormat);
    if (records.ok() != parsed.ok())
        std::abort();
    if (!parsed) {
        if (records.error() != parsed.error().message())
            std::abort();
        return;
    }
    const json::Value& v = *parsed;
    const auto format = v.is_object() ? v.find("format") : v.end();
    const bool named = v.is_object() && !v.empty() && format != v.end() && format->is_string() &&
                       format->get_ref<const std::string&>() == kFormat;
    if (records->named != named)
        std::abort();
    const auto mixer_at = v.is_object() ? v.find("mixer") : v.end();
    const auto mixer = value_oracle::read_mixer(mixer_at == v.end() ? json::Value(nullptr) : *mixer_at);
    if (records->mixer.has_value() != mixer.ok())
        std::abort();
    if (mixer ? !(*records->mixer == *mixer) : records->mixer_refused != mixer.error().message())
        std::abort();
    const auto instrument_at = v.is_object() ? v.find("instrument") : v.end();
    std::optional<Insert> instrument;
    if (instrument_at != v.end())
        if (auto i = value_oracle::read_insert(*instrument_at))
            instrument = std::move(*i);
    if (records->instrument != instrument)
        std::abort();
}

// A preset holding `v` as its strip and its instrument, and one holding it
// in a strip's insert slot, each against reading its parsed value.
void same_record(const json::Value& v) {
    json::Value slot = json::Value::object();
    slot["inserts"] = json::Value::array();
    slot["inserts"].push_back(v);
    for (const json::Value* strip : {&v, static_cast<const json::Value*>(&slot)}) {
        const std::string text = json::dump_compact(
            json::Value{{"format", std::string(kFormat)}, {"mixer", *strip}, {"instrument", v}});
        same_preset(text, json::parse(text));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = json::parse(text);
    same_preset(text, parsed);
    if (!parsed)
        return 0;
    same_record(*parsed);
    if (parsed->is_object())
        for (const char* key : {"mixer", "instrument"})
            if (auto at = parsed->find(key); at != parsed->end())
                same_record(*at);
    return 0;
}
