#pragma once

// The plug-in listing of one format: the bundles found, in path order, and
// what each one's module holds.
//
// Modules are tried in rounds (vet_modules), each within one listing
// deadline however many hang, so a module whose turn did not come has not
// been tried, and has not failed. A listing alone is one round: it leaves
// such modules out and warns of them. A lookup of plug-in ids is one pass:
// rounds over the modules not tried yet, until every id it needs is found,
// every module has been tried, or its limit (lookup_limit, counted from the
// start of the pass, the listing included) passes; only then does it warn of
// the modules still untried. An id not found while modules were left
// untried is unsettled: the caller fails, naming it. Each module is warned of
// once per listing, with what happened to it.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fmt/format.h>
#include <map>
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
    using Clock = std::chrono::steady_clock;

    explicit ModuleListing(std::vector<std::filesystem::path> bundles)
        : bundles_(std::move(bundles)), held_(bundles_.size()), warned_(bundles_.size(), false) {}

    // Tries the modules not tried yet, in one round that ends by `until` and
    // lasts at most one listing deadline; false when no time was left for it.
    bool round(Clock::time_point until) {
        const auto left = until - Clock::now();
        if (left < std::chrono::seconds(1))
            return false;
        std::vector<std::size_t> which;
        for (std::size_t k = 0; k < held_.size(); ++k)
            if (!held_[k])
                which.push_back(k);
        describe(which,
                 left >= scan_timeout() ? scan_timeout() : std::chrono::floor<std::chrono::seconds>(left));
        return true;
    }

    // A listing alone: one round within one listing deadline, and a
    // warning of each module whose turn did not come.
    void list() {
        round(Clock::time_point::max()); // no limit beside the round's own
        warn_untried(scan_timeout());
    }

    std::size_t untried() const {
        return static_cast<std::size_t>(std::count(held_.begin(), held_.end(), std::nullopt));
    }

    // Warns once of each module still untried: no scan process could be
    // started for it within `limit`.
    void warn_untried(std::chrono::seconds limit) {
        for (std::size_t k = 0; k < held_.size(); ++k)
            if (!held_[k])
                warn_of(k, fmt::format("no scan process could be started for the module within {} seconds",
                                       limit.count()));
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
    // tried. A module whose turn did not come stays untried, unwarned.
    void describe(const std::vector<std::size_t>& which, std::chrono::seconds timeout) {
        std::vector<BundleFile> files;
        for (std::size_t k : which)
            files.emplace_back(bundles_[k], Format::binary(bundles_[k]));
        const auto late = vet_modules(Format::kModuleFormat, files, timeout);
        for (std::size_t n = 0; n < which.size(); ++n) {
            const std::size_t k = which[n];
            if (late[n])
                continue;
            auto described = Format::describe(bundles_[k]);
            if (!described) {
                if (!warned_[k])
                    warn(described.error().text());
                warned_[k] = true;
                held_[k].emplace();
                continue;
            }
            held_[k] = std::move(*described);
        }
    }

    void warn_of(std::size_t k, const std::string& reason) {
        if (warned_[k])
            return;
        warned_[k] = true;
        warn(Format::Error::load(Format::shown(bundles_[k]), reason).text());
    }

    static void warn(const std::string& text) {
        audio_io::log_record(audio_io::LogLevel::Warn, Format::kTarget, text);
    }

    std::vector<std::filesystem::path> bundles_;
    std::vector<std::optional<std::vector<Info>>> held_; // none: not tried yet
    std::vector<bool> warned_;
};

// The plug-ins under the format's search roots, listed on first use and
// kept until reset.
template <class Format> class ListedPlugins {
public:
    using Info = typename Format::Info;
    using Clock = std::chrono::steady_clock;

    // The plug-ins of one listing: one round, within one listing deadline.
    const std::vector<Info>& all() {
        if (!listing_) {
            listing_.emplace(Format::bundles());
            listing_->list();
            plugins_ = listing_->plugins();
        }
        return plugins_;
    }

    // Looks up every id of `ids` in one pass. Gives the ids not found while
    // modules were left untried at the end of the pass, each with the number
    // of modules left untried; an id absent from the result was found, or is
    // held by no module.
    std::map<std::string, std::size_t> settle(const std::vector<std::string>& ids) {
        const auto until = Clock::now() + lookup_limit();
        if (!listing_) {
            listing_.emplace(Format::bundles());
            listing_->round(until);
            plugins_ = listing_->plugins();
        }
        auto missing = [&] {
            std::set<std::string> out(ids.begin(), ids.end());
            for (const Info& p : plugins_)
                out.erase(p.id);
            return out;
        };
        for (auto left = missing(); !left.empty() && listing_->untried() > 0; left = missing()) {
            if (!listing_->round(until))
                break;
            plugins_ = listing_->plugins();
        }
        // The pass gave up: what it could not try is named once.
        std::map<std::string, std::size_t> unsettled;
        if (const std::size_t untried = listing_->untried(); untried > 0) {
            for (const std::string& id : missing())
                unsettled.emplace(id, untried);
            if (!unsettled.empty())
                listing_->warn_untried(lookup_limit());
        }
        return unsettled;
    }

    // The plug-in `id`, looked up as settle does; null when it is not found,
    // with the number of modules left untried in `untried` when that is why.
    const Info* find(std::string_view id, std::size_t& untried) {
        const std::string key(id);
        const auto unsettled = settle({key});
        untried = unsettled.empty() ? 0 : unsettled.begin()->second;
        auto found =
            std::find_if(plugins_.begin(), plugins_.end(), [&](const Info& p) { return p.id == id; });
        return found == plugins_.end() ? nullptr : &*found;
    }

    void reset() { listing_.reset(); }

private:
    std::optional<ModuleListing<Format>> listing_;
    std::vector<Info> plugins_;
};

// The text of a lookup cut short: `untried` modules not scanned in time.
inline std::string unscanned_text(std::size_t untried) {
    return fmt::format("{} plug-in {} not scanned within {} seconds", untried,
                       untried == 1 ? "module was" : "modules were", lookup_limit().count());
}

} // namespace velmora::hosts
