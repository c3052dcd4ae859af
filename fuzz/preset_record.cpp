// Track preset texts: the strip and instrument slot a preset holds are read
// from their parsed values by the field tables (the text of each value read
// in pieces); that reading must give the record, or the refusal word for
// word, that reading the parsed value itself gives.

#include <velmora/model/session_file.h>

#include "records/record_value_readers.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace velmora;
using namespace velmora::model;

namespace {

void same_record(const json::Value& v) {
    const auto mixer = mixer_from_json(v);
    const auto mixer_before = value_oracle::read_mixer(v);
    if (mixer.ok() != mixer_before.ok())
        std::abort();
    if (mixer ? !(*mixer == *mixer_before) : mixer.error() != mixer_before.error().message())
        std::abort();
    const auto insert = insert_from_json(v);
    const auto insert_before = value_oracle::read_insert(v);
    if (insert.ok() != insert_before.ok())
        std::abort();
    if (insert ? !(*insert == *insert_before) : insert.error() != insert_before.error().message())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parsed = json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed)
        return 0;
    same_record(*parsed);
    if (parsed->is_object())
        for (const char* key : {"mixer", "instrument"})
            if (auto at = parsed->find(key); at != parsed->end())
                same_record(*at);
    return 0;
}
