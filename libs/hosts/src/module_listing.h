#pragma once

// The plug-in listing of one format: the bundles found, in path order, and
// what each one's module holds.
//
// A listing tries its modules within one time limit (vet_modules), so a
// module whose turn did not come has not been tried, and has not failed: the
// listing warns of it and leaves it out, and a lookup of a plug-in that the
// tried modules do not hold tries the untried ones then, within a limit of
// its own. The plug-ins listed are the same as if every module had been
// tried at once.

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "module_scan.h"
#include "velmora/audio_io/audio_log.h"
#include "velmora/model/text.h"

namespace velmora::hosts {

// `Format` gives:
//   Info: a listed plug-in (fields `id` and `name`);
//   Error: the format's error, with load(path text, reason) and text();
//   kModuleFormat, kTarget: the format and the target of its warnings;
//   bundles(): the bundles under the format's search roots;
//   binary(bundle): the library file its loader would open;
//   describe(bundle): the plug-ins a bundle holds, or an Error;
//   shown(bundle): the bundle's path as text.
template <class Format> class ModuleListing {
public:
    using Info = typename Format::Info;

    explicit ModuleListing(std::vector<std::filesystem::path> bundles)
        : bundles_(std::move(bundles)), held_(bundles_.size()) {
        std::vector<std::size_t> all(bundles_.size());
        for (std::size_t k = 0; k < all.size(); ++k)
            all[k] = k;
        describe(all);
    }

    // Tries the modules not tried yet; false when there were none.
    bool try_untried() {
        std::vector<std::size_t> untried;
        for (std::size_t k = 0; k < held_.size(); ++k)
            if (!held_[k])
                untried.push_back(k);
        if (untried.empty())
            return false;
        describe(untried);
        return true;
    }

    // The plug-ins of the tried modules: of two with one id the one whose
    // bundle comes first in path order, sorted by name (ASCII letters
    // compared without case), equal names in that order.
    std::vector<Info> plugins() const {
        std::vector<Info> out;
        std::set<std::string> seen;
        for (const auto& held : held_)
            if (held)
                for (const Info& info : *held)
                    if (seen.insert(info.id).second)
                        out.push_back(info);
        std::stable_sort(out.begin(), out.end(), [](const Info& a, const Info& b) {
            return model::text::ascii_lower(a.name) < model::text::ascii_lower(b.name);
        });
        return out;
    }

private:
    // Tries the modules of the bundles at `which` together first, each in a
    // scan process of its own, several at a time; the loads below find them
    // tried. A failure or a module not tried is one warning.
    void describe(const std::vector<std::size_t>& which) {
        std::vector<BundleFile> files;
        for (std::size_t k : which)
            files.emplace_back(bundles_[k], Format::binary(bundles_[k]));
        const auto late = vet_modules(Format::kModuleFormat, files);
        for (std::size_t n = 0; n < which.size(); ++n) {
            const std::filesystem::path& bundle = bundles_[which[n]];
            if (late[n]) {
                warn(Format::Error::load(Format::shown(bundle), *late[n]).text());
                continue;
            }
            auto described = Format::describe(bundle);
            if (!described) {
                warn(described.error().text());
                held_[which[n]].emplace();
                continue;
            }
            held_[which[n]] = std::move(*described);
        }
    }

    static void warn(const std::string& text) {
        audio_io::log_record(audio_io::LogLevel::Warn, Format::kTarget, text);
    }

    std::vector<std::filesystem::path> bundles_;
    std::vector<std::optional<std::vector<Info>>> held_; // none: not tried yet
};

// The plug-ins under the format's search roots, listed on first use and
// kept until reset.
template <class Format> class ListedPlugins {
public:
    using Info = typename Format::Info;

    const std::vector<Info>& all() {
        if (!listing_) {
            listing_.emplace(Format::bundles());
            plugins_ = listing_->plugins();
        }
        return plugins_;
    }

    // The plug-in `id`, trying the modules the listing left untried when the
    // others do not hold it; null when none holds it.
    const Info* find(std::string_view id) {
        auto in = [&](const std::vector<Info>& list) -> const Info* {
            auto found = std::find_if(list.begin(), list.end(), [&](const Info& p) { return p.id == id; });
            return found == list.end() ? nullptr : &*found;
        };
        if (const Info* found = in(all()))
            return found;
        if (!listing_->try_untried())
            return nullptr;
        plugins_ = listing_->plugins();
        return in(plugins_);
    }

    void reset() { listing_.reset(); }

private:
    std::optional<ModuleListing<Format>> listing_;
    std::vector<Info> plugins_;
};

} // namespace velmora::hosts
