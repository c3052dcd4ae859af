#pragma once

// The error of every operation of one plug-in format. `Format::kName` ("CLAP",
// "VST3") names the format in its texts; the two formats' errors are distinct
// types, so a result of one is never taken for the other's.

#include <string>
#include <string_view>
#include <utility>

namespace velmora::hosts {

template <class Format> struct HostError {
    enum class Kind { Load, NotFound, Create, Processing };
    Kind kind = Kind::Load;
    std::string subject; // the bundle path or the plug-in's id; empty for processing
    std::string message;

    static HostError load(std::string path, std::string message) {
        return {Kind::Load, std::move(path), std::move(message)};
    }
    static HostError not_found(std::string id) { return {Kind::NotFound, std::move(id), {}}; }
    // Not found while modules were left untried: `why` says how many.
    static HostError not_found_yet(std::string id, std::string why) {
        return {Kind::NotFound, std::move(id), std::move(why)};
    }
    static HostError create(std::string id, std::string message) {
        return {Kind::Create, std::move(id), std::move(message)};
    }
    static HostError processing(std::string message) { return {Kind::Processing, {}, std::move(message)}; }

    std::string text() const;
};

} // namespace velmora::hosts
