/*
 * Refuses loading and clearing a Sampler sample; the path is never opened.
 */
#include "cmd/pending/pending.h"

namespace velmora::engine::cmd::sampler {

CommandResult load_sample(Engine&, const json::Value&) {
    return not_built("mix.sampler_load");
}

CommandResult clear_sample(Engine&, const json::Value&) {
    return not_built("mix.sampler_clear");
}

} // namespace velmora::engine::cmd::sampler
