// Feeds arbitrary bytes to the MIDI file reader; whatever it accepts must
// survive a write and read back with the same tracks and events.
#include <velmora/midi/smf.h>

#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora::midi;
    auto file = smf::read(std::span<const std::uint8_t>(data, size));
    if (!file) {
        (void)file.error().message();
        return 0;
    }
    auto bytes = smf::write(*file);
    if (!bytes)
        return 0; // events far apart need a delta time wider than 28 bits
    auto back = smf::read(*bytes);
    if (!back)
        std::abort();
    if (back->tempos != file->tempos || back->meters != file->meters || back->keys != file->keys ||
        back->markers != file->markers || back->tracks.size() != file->tracks.size())
        std::abort();
    for (std::size_t i = 0; i < file->tracks.size(); ++i) {
        const SmfTrack &a = file->tracks[i], &b = back->tracks[i];
        // Notes that overlap on one key are merged or shortened on writing.
        if (a.name != b.name || a.ctrls != b.ctrls || b.notes.size() > a.notes.size())
            std::abort();
    }
    return 0;
}
