/*
 * Builds the user-facing text of a host error from its kind, subject and message, once for both
 * plug-in formats, which differ only in the name they supply.
 */
#include "velmora/hosts/host_error.h"

#include <fmt/format.h>

#include "velmora/hosts/clap.h"
#include "velmora/hosts/vst3.h"

namespace velmora::hosts {

template <class Format> std::string HostError<Format>::text() const {
    constexpr std::string_view name = Format::kName;
    switch (kind) {
    case Kind::Load:
        return fmt::format("cannot load {} plugin {}: {}", name, subject, message);
    case Kind::NotFound:
        if (!message.empty()) // the lookup was cut short
            return fmt::format("no {} plugin `{}` among the modules scanned: {}", name, subject, message);
        return fmt::format("no {} plugin `{}`", name, subject);
    case Kind::Create:
        return fmt::format("cannot create {} plugin `{}`: {}", name, subject, message);
    case Kind::Processing:
        return fmt::format("{} processing: {}", name, message);
    }
    // Reached only by a value outside the enumerators.
    return {};
}

// The body of `text` is visible only here, so each format needs its instantiation or its callers
// fail to link.
template struct HostError<clap::ClapFormat>;
template struct HostError<vst3::Vst3Format>;

} // namespace velmora::hosts
