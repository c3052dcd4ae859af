// Position texts as users and automation clients type them, read in every
// counter format against a tempo map built from the same bytes, then written
// back; the grid is snapped at the position read.

#include <velmora/model/counter.h>
#include <velmora/model/grid.h>
#include <velmora/model/tempo_map.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

using namespace velmora::model;

namespace {

struct Bytes {
    const std::uint8_t* p;
    std::size_t n;
    template <class T> T take() {
        T v{};
        const std::size_t k = n < sizeof v ? n : sizeof v;
        std::memcpy(&v, p, k);
        p += k;
        n -= k;
        return v;
    }
};

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes in{data, size};
    const auto format = static_cast<TimeFormat>(in.take<std::uint8_t>() % 5);
    const auto fps = static_cast<FrameRate>(in.take<std::uint8_t>() % 15);
    const std::uint32_t rate = in.take<std::uint32_t>();
    const auto timecode_start = in.take<std::int64_t>();
    const auto ff_start = in.take<std::int64_t>();

    // A handful of tempo and meter edits, then a raw event as a file might hold one.
    TempoMap map;
    const int edits = in.take<std::uint8_t>() % 8;
    for (int i = 0; i < edits; ++i) {
        const auto tick = in.take<std::int64_t>() % (Ticks{1} << 42);
        if (in.take<std::uint8_t>() & 1)
            (void)map.set_tempo(tick, in.take<double>());
        else
            (void)map.set_meter(tick, in.take<std::uint8_t>(), in.take<std::uint8_t>());
    }
    TempoMap raw = map;
    raw.tempos.push_back({in.take<std::int64_t>(), in.take<double>()});
    raw.meters.push_back({in.take<std::int64_t>(), in.take<std::uint32_t>(), in.take<std::uint32_t>()});
    raw.rebuild_cache();
    (void)raw.tick_to_bbt(in.take<std::int64_t>());
    (void)raw.sample_to_bbt(in.take<std::int64_t>(), rate);
    raw.normalize();
    (void)raw.bbt_to_sample({in.take<std::int64_t>(), in.take<std::int64_t>(), in.take<std::int64_t>()},
                            rate);
    (void)map.scale_tempos(in.take<double>());

    const std::string_view text(reinterpret_cast<const char*>(in.p), in.n);
    (void)parse_time_format(text);
    (void)Timecode::parse(text);
    const auto read = parse_position(text, format, rate, map, fps, timecode_start, ff_start);
    const Samples p = read ? *read : static_cast<Samples>(text.size()) * 997 - 5000;

    const std::string written = format_position(p, format, rate, map, fps, timecode_start, ff_start);
    const auto again = parse_position(written, format, rate, map, fps, timecode_start, ff_start);
    if (format != TimeFormat::BarsBeats && format != TimeFormat::MinSecs && !again)
        fail("written text unreadable");
    if (format == TimeFormat::Samples && *again != p)
        fail("samples text does not round-trip");
    // Frames of at least a few samples each are identified exactly by their text.
    const bool framed = format == TimeFormat::Timecode || format == TimeFormat::FeetFrames;
    const Samples limit = Samples{1} << 40;
    if (framed && rate >= 1000 && p > -limit && p < limit && timecode_start > -limit &&
        timecode_start < limit && ff_start > -limit && ff_start < limit &&
        format_position(*again, format, rate, map, fps, timecode_start, ff_start) != written)
        fail("frame text does not round-trip");

    const GridValue grids[] = {
        GridValue::note(static_cast<NoteValue>(size % 7), size & 8, size & 16),
        GridValue::seconds(static_cast<double>(timecode_start) / 1e6),
        GridValue::frames(ff_start),
        GridValue::samples(ff_start),
    };
    for (const auto& g : grids) {
        const Samples before = g.snap_back(p, rate, map, fps);
        const Samples after = g.next_line(p, rate, map, fps);
        if (g.step_length(p, rate, map, fps) < 1)
            fail("grid step below one sample");
        // Without a sample rate every frame lies at sample 0: there is no line before a negative position.
        // Seconds lines are placed in floating point, exact enough within the model's position limit.
        if (!std::holds_alternative<GridValue::Note>(g.step) && rate > 0 && p > -limit && p < limit &&
            (before > p || after <= p)) {
            std::fprintf(stderr, "%s rate %u fps %d at %lld: before %lld, after %lld\n", g.label().c_str(),
                         rate, static_cast<int>(fps), static_cast<long long>(p),
                         static_cast<long long>(before), static_cast<long long>(after));
            fail("grid line on the wrong side");
        }
        (void)g.label();
        (void)g.stepped(GridStep::Finer);
    }
    return 0;
}
