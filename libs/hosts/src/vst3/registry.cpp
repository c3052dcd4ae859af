// Scanning for VST3 bundles, describing their audio classes, and probing a
// class once per process into the processor row the engine uses.

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "module_listing.h"
#include "modules/bundles.h"
#include "plugin_registry.h"
#include "velmora/model/text.h"
#include "vst3/module.h"
#include "vst3/params.h"
#include "vst3/plugin.h"

namespace velmora::hosts::vst3 {

namespace fs = std::filesystem;

namespace {

// Gives 0 to 15 for a digit of either case and -1 for other characters, which parse_id tests
// before it shifts the value.
int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Trims each piece and drops those left empty, so "Fx| |EQ" gives "Fx" and "EQ". Blank text gives
// an empty list.
std::vector<std::string> split_sub_categories(const std::string& text) {
    std::vector<std::string> out;
    std::string_view rest(text);
    while (true) {
        const auto bar = rest.find('|');
        const std::string piece(model::text::trim_unicode_space(rest.substr(0, bar)));
        if (!piece.empty())
            out.push_back(piece);
        // The break must come before the prefix is cut: npos + 1 wraps to 0, which would remove
        // nothing and repeat the last piece forever.
        if (bar == std::string_view::npos)
            break;
        rest.remove_prefix(bar + 1);
    }
    return out;
}

std::vector<Vst3PluginInfo> describe_classes(const std::vector<Vst3ClassInfo>& classes,
                                             const fs::path& bundle) {
    std::vector<Vst3PluginInfo> out;
    for (const Vst3ClassInfo& c : classes) {
        // A factory can also list classes of other categories, such as edit controllers, which are
        // not processors.
        if (c.category != abi::kVstAudioEffectClass)
            continue;
        Vst3PluginInfo info;
        info.sub_categories = split_sub_categories(c.sub_categories);
        info.class_id = class_id_text(c.cid);
        // This has to match the form canonical_id produces, upper-case digits included, because
        // lookups by id go through that form.
        info.id = "vst3:" + info.class_id;
        info.name = c.name.empty() ? "VST3 plugin" : c.name;
        info.vendor = c.vendor;
        info.version = c.version;
        info.sdk_version = c.sdk_version;
        info.category = sub_category_code(info.sub_categories);
        // Only the first piece counts, as in sub_category_code, so "Fx|Instrument" is not an
        // instrument. The empty test guards the index.
        info.is_instrument =
            !info.sub_categories.empty() && model::text::ascii_iequal(info.sub_categories[0], "instrument");
        info.path = bundle;
        out.push_back(std::move(info));
    }
    return out;
}

Result<std::vector<Vst3PluginInfo>, Vst3HostError> describe_module(const fs::path& bundle) {
    auto module = cached_module(bundle);
    if (!module)
        return err(module.error());
    return describe_classes(factory_classes(**module), bundle);
}

struct Vst3 {
    using Info = Vst3PluginInfo;
    using Error = Vst3HostError;
    using Instance = Vst3Instance;
    static constexpr ModuleFormat kModuleFormat = ModuleFormat::Vst3;
    static constexpr std::string_view kTarget = kRegistryTarget;
    static std::vector<fs::path> bundles() { return find_bundles(search_roots()); }
    static std::optional<fs::path> binary(const fs::path& bundle) { return find_binary(bundle); }
    static auto describe(const fs::path& bundle) { return describe_module(bundle); }
    static std::string shown(const fs::path& bundle) { return lossy_utf8(bundle.native()); }
    static std::string created_name(const std::string& key) { return key; }
    static Result<std::unique_ptr<Vst3Instance>, Vst3HostError> create(const Vst3PluginInfo& info) {
        auto module = cached_module(info.path);
        if (!module)
            return err(module.error());
        // info.id must be well formed here, since the parse result is dereferenced directly; ids
        // built by describe_classes are, as they spell out 16 bytes.
        return Vst3Instance::create(*module, *parse_id(info.id));
    }
    static std::vector<dsp::ParamInfo> params(Vst3Instance& instance) {
        std::lock_guard shared(instance.shared->lock);
        return hosted_params(instance.controller.get());
    }
};

using Registry = PluginRegistry<Vst3>;

// Folds the id to its canonical spelling first, so that lower-case and upper-case digits reach one
// registry key. A malformed id becomes a not-found error carrying the caller's text.
Result<Registry::Probed, Vst3HostError> load_and_probe(std::string_view id) {
    const auto key = canonical_id(id);
    if (!key)
        return err(Vst3HostError::not_found(std::string(id)));
    return Registry::get().probe(*key);
}

} // namespace

// Accepts exactly 37 characters: the five of "vst3:", matched case-sensitively, and 32 hex digits
// of either case. The length test comes first and keeps the indexing below in range.
std::optional<ClassId> parse_id(std::string_view id) {
    if (id.size() != 37 || id.substr(0, 5) != "vst3:")
        return std::nullopt;
    ClassId cid{};
    for (std::size_t k = 0; k < 16; ++k) {
        // Byte k comes from characters 5 + 2k and 6 + 2k, so k = 15 reads 35 and 36, the last two.
        // The digits "A3" give 10 << 4 | 3 = 163.
        const int hi = hex_digit(id[5 + 2 * k]);
        const int lo = hex_digit(id[6 + 2 * k]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        cid[k] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return cid;
}

std::optional<std::string> canonical_id(std::string_view id) {
    const auto cid = parse_id(id);
    if (!cid)
        return std::nullopt;
    return "vst3:" + class_id_text(*cid);
}

// Writes the high half of each byte first, the order parse_id reads, and keeps leading zeros: 0x0F
// becomes "0F".
std::string class_id_text(const ClassId& cid) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(32);
    for (std::uint8_t b : cid) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Lists the home folder's root first, then the system ones, then the VST3_PATH entries in their
// order. An unset or empty HOME adds no root.
std::vector<fs::path> search_roots() {
    std::vector<fs::path> roots;
    if (const char* home = std::getenv("HOME"); home && *home)
        roots.push_back(fs::path(home) / ".vst3");
    roots.emplace_back("/usr/lib/vst3");
    roots.emplace_back("/usr/local/lib/vst3");
    if (const char* list = std::getenv("VST3_PATH")) {
        std::string_view rest(list);
        while (true) {
            const auto colon = rest.find(':');
            // Skips empty entries, as in "/a::/b" or an empty variable, which would otherwise add
            // an empty path as a root.
            if (const auto entry = rest.substr(0, colon); !entry.empty())
                roots.emplace_back(std::string(entry));
            if (colon == std::string_view::npos)
                break;
            rest.remove_prefix(colon + 1);
        }
    }
    return roots;
}

std::vector<fs::path> find_bundles(const std::vector<fs::path>& roots) {
    return modules::find_bundles(roots, "vst3");
}

// An instrument is recognised by the first piece alone; the other codes may match at any position.
// A piece must equal a word in full apart from ASCII case, and no match gives Other.
dsp::PluginCategory sub_category_code(const std::vector<std::string>& pieces) {
    using C = dsp::PluginCategory;
    if (pieces.empty())
        return C::Other;
    if (model::text::ascii_iequal(pieces[0], "instrument"))
        return C::Instrument;
    struct Rule {
        std::vector<std::string_view> words;
        C category;
    };
    static const Rule rules[] = {
        {{"filter", "eq"}, C::Eq},        {{"dynamics"}, C::Dynamics},
        {{"reverb"}, C::Reverb},          {{"delay"}, C::Delay},
        {{"modulation"}, C::Modulation},  {{"distortion"}, C::Harmonic},
        {{"pitch shift"}, C::PitchShift},
    };
    // Rules form the outer loop, so table order beats piece order: "Reverb" followed by "EQ" gives
    // Eq.
    for (const Rule& rule : rules)
        for (const std::string& piece : pieces)
            for (std::string_view w : rule.words)
                if (model::text::ascii_iequal(piece, w))
                    return rule.category;
    return C::Other;
}

std::vector<Vst3PluginInfo> scan(const std::vector<fs::path>& bundles) {
    ModuleListing<Vst3> listing(bundles);
    listing.list();
    return listing.plugins();
}

std::vector<Vst3PluginInfo> list_plugins() {
    return Registry::get().list();
}

std::vector<Vst3PluginInfo> rescan_plugins() {
    return Registry::get().rescan();
}

// Ids that do not parse are left out without an error; the rest are passed on in canonical form,
// duplicates included.
std::optional<Vst3HostError> settle_plugins(const std::vector<std::string>& ids) {
    std::vector<std::string> keys;
    for (const std::string& id : ids)
        if (auto key = canonical_id(id))
            keys.push_back(*key);
    return Registry::get().settle(keys);
}

const dsp::PluginInfo* resolve_plugin(std::string_view id) {
    std::string cut_short;
    return resolve_plugin(id, cut_short);
}

const dsp::PluginInfo* resolve_plugin(std::string_view id, std::string& cut_short) {
    const auto key = canonical_id(id);
    if (!key)
        return nullptr;
    return Registry::get().resolve(*key, cut_short);
}

Result<std::unique_ptr<dsp::Plugin>, Vst3HostError> open_instance(std::string_view id) {
    return prepared_plugin<Vst3Plugin>(load_and_probe(id));
}

// A malformed id returns null with no warning; only a well-formed one gets as far as
// plugin_or_warning.
std::unique_ptr<dsp::Plugin> open_plugin(std::string_view id) {
    if (!parse_id(id))
        return nullptr;
    return plugin_or_warning(open_instance(id), kHostTarget);
}

} // namespace velmora::hosts::vst3
