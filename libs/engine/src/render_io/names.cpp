// File-safe names, the offline render limit, and storing rendered audio as a
// new source.

#include <velmora/engine/render_io.h>
#include <velmora/engine/render_limits.h>
#include <velmora/model/arith.h>
#include <velmora/model/text.h>

#include <clocale>
#include <cmath>
#include <cwctype>
#include <set>

#include <fmt/format.h>
#include <locale.h>

namespace velmora::engine {

namespace render {

std::size_t format_channels(const model::ChannelFormat& format) {
    if (format.kind() == model::ChannelFormat::Kind::Ambisonics) {
        const std::size_t m = std::clamp<std::size_t>(format.ambisonics_order(), 1, 7);
        return (m + 1) * (m + 1);
    }
    return format.channel_count();
}

Id add_rendered_source(Session& session, std::string_view name, std::vector<std::vector<float>> channels) {
    // The source name is the name's file stem, as for every other new source.
    std::string source_name(name);
    {
        std::string_view last = name;
        if (auto slash = last.find_last_of('/'); slash != std::string_view::npos)
            last.remove_prefix(slash + 1);
        const auto dot = last.find_last_of('.');
        if (dot != std::string_view::npos && dot > 0 && model::text::valid_utf8(last))
            source_name = std::string(last.substr(0, dot));
        else if (!last.empty() && model::text::valid_utf8(last))
            source_name = std::string(last);
    }

    Id id = session.next_id == 0 ? 1 : session.next_id;
    session.next_id = arith::sat_add_u(id, 1);

    const std::string safe = safe_file_name(source_name);
    const std::string base = fmt::format("Audio Files/{}.wav", safe);
    const std::string prefix = fmt::format("Audio Files/{}-", safe);
    std::set<std::uint64_t> used;
    for (const auto& src : session.sources) {
        const std::string& p = src.path;
        if (p == base) {
            used.insert(1);
            continue;
        }
        if (p.size() <= prefix.size() + 4 || p.compare(0, prefix.size(), prefix) != 0 ||
            p.compare(p.size() - 4, 4, ".wav") != 0)
            continue;
        std::string_view digits(p.data() + prefix.size(), p.size() - prefix.size() - 4);
        if (digits.empty() || digits.size() > 20 || digits.front() == '0')
            continue;
        std::uint64_t n = 0;
        bool ok = true;
        for (char ch : digits) {
            if (ch < '0' || ch > '9' || n > (arith::kU64Max - 9) / 10) {
                ok = false;
                break;
            }
            n = n * 10 + static_cast<std::uint64_t>(ch - '0');
        }
        if (ok && n >= 2)
            used.insert(n);
    }
    std::uint64_t n = 1;
    while (used.count(n) != 0)
        ++n;
    std::string path = n == 1 ? base : fmt::format("{}{}.wav", prefix, n);

    auto audio = std::make_shared<model::SourceAudio>();
    audio->sample_rate = session.sample_rate;
    audio->channels = std::move(channels);
    model::Source src;
    src.id = id;
    src.name = std::move(source_name);
    src.path = std::move(path);
    src.channels = static_cast<std::uint16_t>(std::min<std::size_t>(audio->channels.size(), 65535));
    src.frames = audio->frames();
    src.sample_rate = session.sample_rate;
    src.format = model::FileFormat::Wav;
    src.unsaved = true;
    session.sources.push_back(std::move(src));
    session.audio[id] = std::move(audio);
    return id;
}

} // namespace render

} // namespace velmora::engine
