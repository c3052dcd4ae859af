#pragma once

// The registry of one plug-in format, process-wide: the plug-ins listed under
// its search roots (made on first use and kept until a rescan), the ids whose
// probe failed (not tried again until a rescan), and the processor row of each
// plug-in, probed once per process and never freed.
//
// A key is a plug-in's id in the form the listing gives it. Every step that
// reads or changes the registry holds its lock; creating the plug-in for a
// probe runs without it.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "module_listing.h"
#include "velmora/audio_io/audio_log.h"
#include "velmora/dsp/plugin.h"
#include "velmora/model/result.h"
#include "velmora/model/text.h"

namespace velmora::hosts {

// A created instance and the processor row it was probed into.
template <class Instance> struct ProbedPlugin {
    std::unique_ptr<Instance> instance;
    const dsp::PluginInfo* info = nullptr;
};

// The probed instance behind the processor interface as a `Plugin`, prepared
// at 48000 Hz, 1024 frames and 2 channels.
template <class Plugin, class Instance, class Error>
Result<std::unique_ptr<dsp::Plugin>, Error> prepared_plugin(Result<ProbedPlugin<Instance>, Error> probed) {
    if (!probed)
        return err(std::move(probed).error());
    auto plugin = std::make_unique<Plugin>(std::move(probed->instance), *probed->info);
    plugin->prepare(48000.0f, 1024, 2);
    return std::unique_ptr<dsp::Plugin>(std::move(plugin));
}

// The opened plug-in, or null after a warning at `target` of why it is not.
template <class Error>
std::unique_ptr<dsp::Plugin> plugin_or_warning(Result<std::unique_ptr<dsp::Plugin>, Error> made,
                                               std::string_view target) {
    if (!made) {
        audio_io::log_record(audio_io::LogLevel::Warn, target, made.error().text());
        return nullptr;
    }
    return std::move(*made);
}

// `Format` gives what ModuleListing's does, and:
//   Instance: a created plug-in instance;
//   created_name(key): the name the format's create errors give the plug-in;
//   create(info): an instance of the listed plug-in `info`, or an Error;
//   params(instance): the processor rows of the instance's parameters.
template <class Format> class PluginRegistry {
public:
    using Info = typename Format::Info;
    using Error = typename Format::Error;
    using Instance = typename Format::Instance;
    using Probed = ProbedPlugin<Instance>;

    static PluginRegistry& get() {
        static PluginRegistry* r = new PluginRegistry; // rows handed out live until the process ends
        return *r;
    }

    std::vector<Info> list() {
        std::lock_guard hold(lock_);
        return plugins_.all();
    }

    std::vector<Info> rescan() {
        std::lock_guard hold(lock_);
        plugins_.reset();
        failed_.clear();
        return plugins_.all();
    }

    // Looks up the plug-ins of `keys` in one pass; the error of the first not
    // found while modules were left untried.
    std::optional<Error> settle(const std::vector<std::string>& keys) {
        if (keys.empty())
            return std::nullopt;
        std::lock_guard hold(lock_);
        const auto unsettled = plugins_.settle(keys);
        for (const std::string& key : keys)
            if (auto cut = unsettled.find(key); cut != unsettled.end())
                return Error::not_found_yet(key, unscanned_text(cut->second));
        return std::nullopt;
    }

    // A new instance of the plug-in `key`, and its processor row, made from
    // the first instance that was created.
    Result<Probed, Error> probe(const std::string& key) {
        Info record;
        {
            std::lock_guard hold(lock_);
            if (failed_.count(key))
                return err(Error::create(Format::created_name(key), "failed before"));
            std::size_t untried = 0;
            const Info* found = plugins_.find(key, untried);
            if (!found && untried > 0)
                return err(Error::not_found_yet(key, unscanned_text(untried)));
            if (!found)
                return err(Error::not_found(key));
            record = *found;
        }
        auto made = Format::create(record);
        std::lock_guard hold(lock_);
        if (!made) {
            failed_.insert(key);
            return err(std::move(made).error());
        }
        if (auto known = probed_.find(key); known != probed_.end())
            return Probed{std::move(*made), known->second};
        auto* info = new dsp::PluginInfo;
        info->id = key;
        info->name = record.name;
        info->short_name = record.name;
        model::text::truncate_chars(info->short_name, 8);
        info->params = Format::params(**made);
        info->category = record.category;
        info->instrument = record.is_instrument;
        info->effect = false;
        probed_.emplace(key, info);
        return Probed{std::move(*made), info};
    }

    // The processor row of the plug-in `key`, probed on first use; null when
    // it is unknown or its probe failed. Where it was not found because the
    // lookup's time ran out, `cut_short` gets the error's text.
    const dsp::PluginInfo* resolve(const std::string& key, std::string& cut_short) {
        {
            std::lock_guard hold(lock_);
            if (auto known = probed_.find(key); known != probed_.end())
                return known->second;
            if (failed_.count(key))
                return nullptr;
        }
        auto probed = probe(key);
        if (!probed) {
            if (probed.error().kind == Error::Kind::NotFound && !probed.error().message.empty())
                cut_short = probed.error().text();
            return nullptr;
        }
        return probed->info; // the probe instance is released here, never activated
    }

private:
    PluginRegistry() = default;

    std::mutex lock_;
    ListedPlugins<Format> plugins_;
    std::map<std::string, const dsp::PluginInfo*> probed_; // never freed
    std::set<std::string> failed_;
};

} // namespace velmora::hosts
