/*
 * Finds CLAP bundles, reads the descriptors their modules hold and turns them into plug-in rows
 * and parameter descriptions. The `Clap` struct hands these steps to the shared `ModuleListing`
 * and `PluginRegistry` templates; listing, probing and resolving then forward to
 * `Registry::get()`. Callers use ids that start with "clap:", while the plug-in's own id goes to
 * `create_instance`, so lookups check the prefix through `strip_id` before a key reaches the
 * registry.
 */
#include "clap/registry.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "module_listing.h"
#include "modules/bundles.h"
#include "plugin_registry.h"
#include "velmora/audio_io/audio_log.h"
#include "velmora/model/text.h"

namespace velmora::hosts::clap {

namespace fs = std::filesystem;

namespace {

// The templates look these members up by name, so renaming or dropping one breaks their
// instantiation.
struct Clap {
    using Info = ClapPluginInfo;
    using Error = ClapHostError;
    using Instance = ClapInstance;
    static constexpr ModuleFormat kModuleFormat = ModuleFormat::Clap;
    static constexpr std::string_view kTarget = kRegistryTarget;
    static std::vector<fs::path> bundles() { return find_bundles(scan_roots()); }
    static std::optional<fs::path> binary(const fs::path& bundle) { return find_binary(bundle); }
    static auto describe(const fs::path& bundle) { return describe_module(bundle); }
    static std::string shown(const fs::path& bundle) { return lossy_utf8(bundle.native()); }
    // A create error names the plug-in by its own id, without "clap:".
    static std::string created_name(const std::string& key) { return key.substr(5); }
    // A module that fails to load returns its own error here, before any instance is attempted.
    // The id passed on is the one without "clap:".
    static Result<std::unique_ptr<ClapInstance>, ClapHostError> create(const ClapPluginInfo& info) {
        auto module = load_module(info.path);
        if (!module)
            return err(module.error());
        return create_instance(*module, info.plugin_id);
    }
    static std::vector<dsp::ParamInfo> params(const ClapInstance& instance) {
        std::vector<dsp::ParamInfo> out;
        for (const ClapParamRecord& rec : hosted_params(instance))
            out.push_back(param_info(rec, instance));
        return out;
    }
};

using Registry = PluginRegistry<Clap>;

// Only a null pointer takes the fallback; an empty string stays empty.
std::string text_or(const char* text, std::string_view fallback) {
    return text ? lossy_utf8(text) : std::string(fallback);
}

} // namespace

// The order is the home folder, the system folder, then the entries of CLAP_PATH as written. An
// unset or empty HOME adds no root, which avoids a relative ".clap".
std::vector<fs::path> scan_roots() {
    std::vector<fs::path> roots;
    if (const char* home = std::getenv("HOME"); home && *home)
        roots.push_back(fs::path(home) / ".clap");
    roots.emplace_back("/usr/lib/clap");
    if (const char* list = std::getenv("CLAP_PATH")) {
        std::string_view rest(list);
        while (true) {
            const auto colon = rest.find(':');
            // For "/a:/b" the first pass adds "/a" and the second finds no colon, so `substr`
            // takes the whole rest, "/b", and the loop ends.
            roots.emplace_back(std::string(rest.substr(0, colon)));
            if (colon == std::string_view::npos)
                break;
            rest.remove_prefix(colon + 1);
        }
    }
    return roots;
}

std::vector<fs::path> find_bundles(const std::vector<fs::path>& roots) {
    return modules::find_bundles(roots, "clap");
}

dsp::PluginCategory feature_category(const std::vector<std::string>& features) {
    using C = dsp::PluginCategory;
    struct Group {
        std::vector<std::string_view> words;
        C category;
    };
    static const Group groups[] = {
        {{"instrument", "synthesizer", "sampler", "drum", "drum-machine"}, C::Instrument},
        {{"equalizer", "filter"}, C::Eq},
        {{"compressor", "limiter", "expander", "gate", "de-esser", "transient-shaper"}, C::Dynamics},
        {{"reverb"}, C::Reverb},
        {{"delay"}, C::Delay},
        {{"chorus", "flanger", "phaser", "tremolo"}, C::Modulation},
        {{"distortion"}, C::Harmonic},
        {{"pitch-shifter", "pitch-correction"}, C::PitchShift},
    };
    // Groups form the outer loop, so table order decides and not the order of the plug-in's
    // features: {"reverb", "instrument"} gives Instrument. Moving a row therefore changes the
    // category of plug-ins that match several rows.
    for (const Group& g : groups)
        for (const std::string& f : features)
            for (std::string_view w : g.words)
                if (model::text::ascii_iequal(f, w))
                    return g.category;
    return C::Other;
}

// Copies the descriptor strings into owned text, replacing ill-formed UTF-8, so the result holds
// no pointers into the module.
std::vector<ClapDescriptor> read_descriptors(const ClapModule& module) {
    std::vector<ClapDescriptor> out;
    const clap_plugin_factory_t* f = module.factory;
    if (!f->get_plugin_count || !f->get_plugin_descriptor)
        return out;
    // The count comes from the plug-in, so the cap bounds the loop whatever it reports.
    const std::uint32_t count = std::min<std::uint32_t>(f->get_plugin_count(f), 1024);
    for (std::uint32_t i = 0; i < count; ++i) {
        const clap_plugin_descriptor_t* d = f->get_plugin_descriptor(f, i);
        // An entry without an id could not be created or looked up later, so it is skipped.
        if (!d || !d->id || !*d->id)
            continue;
        ClapDescriptor desc;
        desc.id = lossy_utf8(d->id);
        desc.name = text_or(d->name, desc.id);
        desc.vendor = text_or(d->vendor, "");
        desc.version = text_or(d->version, "");
        desc.description = text_or(d->description, "");
        // The feature list ends at a null pointer. The index is tested first, so a list lacking
        // that end is read for at most 64 entries.
        if (d->features)
            for (std::size_t k = 0; k < 64 && d->features[k]; ++k)
                desc.features.push_back(lossy_utf8(d->features[k]));
        out.push_back(std::move(desc));
    }
    return out;
}

ClapPluginInfo describe_plugin(const ClapDescriptor& d, const fs::path& bundle) {
    ClapPluginInfo info;
    info.id = "clap:" + d.id;
    info.plugin_id = d.id;
    info.name = d.name;
    info.vendor = d.vendor;
    info.version = d.version;
    info.description = d.description;
    info.features = d.features;
    info.category = feature_category(d.features);
    // Narrower than the category: a plug-in tagged only "synthesizer" lands in Instrument but
    // leaves this flag false.
    info.is_instrument = std::any_of(d.features.begin(), d.features.end(), [](const std::string& f) {
        return model::text::ascii_iequal(f, "instrument");
    });
    info.path = bundle;
    return info;
}

// A load failure is an error, whereas a module that loads but has no usable descriptor gives an
// empty list.
Result<std::vector<ClapPluginInfo>, ClapHostError> describe_module(const fs::path& bundle) {
    auto module = load_module(bundle);
    if (!module)
        return err(module.error());
    std::vector<ClapPluginInfo> out;
    for (const ClapDescriptor& d : read_descriptors(**module))
        out.push_back(describe_plugin(d, bundle));
    return out;
}

// Uses a listing of its own for one round, apart from the one behind `list_plugins`. Modules whose
// turn did not come are missing from the result.
std::vector<ClapPluginInfo> scan(const std::vector<fs::path>& bundles) {
    ModuleListing<Clap> listing(bundles);
    listing.list();
    return listing.plugins();
}

std::vector<ClapPluginInfo> list_plugins() {
    return Registry::get().list();
}

std::vector<ClapPluginInfo> rescan_plugins() {
    return Registry::get().rescan();
}

// "clap:a.b" gives "a.b"; a bare "clap:" gives nothing. An embedded NUL is refused because CLAP
// ids are C strings, and the text would end early there and could name another plug-in.
std::optional<std::string> strip_id(std::string_view id) {
    if (!id.starts_with("clap:"))
        return std::nullopt;
    const std::string_view rest = id.substr(5);
    if (rest.empty() || rest.find('\0') != std::string_view::npos)
        return std::nullopt;
    return std::string(rest);
}

// Skipped entries leave no gap, so a position in the result may differ from the plug-in's own
// parameter index. Use `id` to address a parameter.
std::vector<ClapParamRecord> hosted_params(const ClapInstance& instance) {
    std::vector<ClapParamRecord> out;
    const clap_plugin_params_t* p = instance.params;
    if (!p || !p->count || !p->get_info)
        return out;
    const std::uint32_t count = std::min<std::uint32_t>(p->count(instance.plugin), 4096);
    for (std::uint32_t i = 0; i < count; ++i) {
        clap_param_info_t info{};
        if (!p->get_info(instance.plugin, i, &info))
            continue;
        // Must come before the clamp below: `std::clamp` is undefined when the lower bound exceeds
        // the upper.
        if (!std::isfinite(info.min_value) || !std::isfinite(info.max_value) ||
            info.max_value < info.min_value)
            continue;
        ClapParamRecord rec;
        rec.name = fixed_text(info.name, sizeof info.name);
        rec.module = fixed_text(info.module, sizeof info.module);
        rec.min = info.min_value;
        rec.max = info.max_value;
        // In a range of 0 to 1, a default of 1.5 becomes 1 and a NaN becomes 0.
        rec.default_value = std::isfinite(info.default_value)
                                ? std::clamp(info.default_value, info.min_value, info.max_value)
                                : info.min_value;
        rec.id = info.id;
        rec.flags = info.flags;
        out.push_back(std::move(rec));
    }
    return out;
}

dsp::ParamInfo param_info(const ClapParamRecord& rec, const ClapInstance& instance) {
    dsp::ParamInfo info;
    // The decimal form of the CLAP id, so 7 becomes "7".
    info.id = std::to_string(rec.id);
    if (rec.name.empty())
        info.name = fmt::format("Param {}", rec.id);
    else if (!rec.module.empty())
        info.name = rec.module + "/" + rec.name;
    else
        info.name = rec.name;
    info.min = static_cast<float>(rec.min);
    info.max = static_cast<float>(rec.max);
    info.default_value = static_cast<float>(rec.default_value);
    // Choices are listed from zero, so only a range starting there makes the position in the list
    // equal the parameter value.
    const bool stepped_from_zero = (rec.flags & CLAP_PARAM_IS_STEPPED) && rec.min == 0.0;
    // A stepped 0 to 1 parameter is a toggle unless flagged as an enum, in which case it falls
    // through and gets two named choices.
    if (stepped_from_zero && !(rec.flags & CLAP_PARAM_IS_ENUM) && rec.max == 1.0) {
        info.unit = dsp::ParamUnit::Toggle;
    } else if (stepped_from_zero && rec.max >= 1.0 && rec.max <= 128.0) {
        info.unit = dsp::ParamUnit::Choice;
        // The upper bound is included: a maximum of 3 gives the four values 0 to 3.
        const auto last = static_cast<int>(std::floor(rec.max));
        const clap_plugin_params_t* p = instance.params;
        for (int v = 0; v <= last; ++v) {
            char buffer[128] = {};
            std::string name;
            if (p && p->value_to_text && p->value_to_text(instance.plugin, rec.id, v, buffer, sizeof buffer))
                name = fixed_text(buffer, sizeof buffer);
            // A value the plug-in cannot name still gets an entry, its number, because leaving it
            // out would shift the later choices.
            info.choices.push_back(name.empty() ? std::to_string(v) : name);
        }
    }
    return info;
}

Result<Probed, ClapHostError> load_and_probe(std::string_view id) {
    if (!strip_id(id))
        return err(ClapHostError::not_found(std::string(id)));
    return Registry::get().probe(std::string(id));
}

// Ids that `strip_id` refuses are dropped without an error, so a mixed list of formats can be
// passed.
std::optional<ClapHostError> settle_plugins(const std::vector<std::string>& ids) {
    std::vector<std::string> keys;
    for (const std::string& id : ids)
        if (strip_id(id))
            keys.push_back(id);
    return Registry::get().settle(keys);
}

const dsp::PluginInfo* resolve_plugin(std::string_view id) {
    std::string cut_short;
    return resolve_plugin(id, cut_short);
}

// `cut_short` is left untouched when the id is not a CLAP one.
const dsp::PluginInfo* resolve_plugin(std::string_view id, std::string& cut_short) {
    if (!strip_id(id))
        return nullptr;
    return Registry::get().resolve(std::string(id), cut_short);
}

} // namespace velmora::hosts::clap
