/*
 * Recorded calls become lines of text in one shared list, so a test can compare order and
 * arguments as plain strings. Parameter writes, timed or not, also land in one map that get_param
 * reads back. The public fields let a test decide whether timed changes and state are accepted.
 * Queries and refused timed changes leave no line.
 */
#pragma once

// A processor that writes down every call it receives, in order, for tests
// of what the mix engine hands to instances.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "velmora/dsp/builtin.h"

namespace velmora::mix::test {

class SpyPlugin : public dsp::BuiltinPlugin {
public:
    std::vector<std::string> calls;
    std::map<std::string, float> params;
    bool accept_state = true;
    // Timed changes the next process call can take; 0 refuses them.
    std::size_t timed_room = 0;

    const dsp::PluginInfo& info() const override {
        static const dsp::PluginInfo info{"spy", "Spy", "Spy", {}, dsp::PluginCategory::Other, true, false};
        return info;
    }
    void prepare(float rate, std::size_t block, std::size_t channels) override {
        calls.push_back(fmt::format("prepare {} {} {}", rate, block, channels));
    }
    void set_offline(bool offline) override { calls.push_back(fmt::format("offline {}", offline)); }
    void reset() override { calls.push_back("reset"); }
    bool set_param(std::string_view id, float value) override {
        calls.push_back(fmt::format("set {} {}", id, value));
        params[std::string(id)] = value;
        return true;
    }
    std::size_t timed_param_room() const override { return timed_room; }
    bool param_at(std::uint32_t offset, std::string_view id, float value) override {
        // Refusing before anything is recorded also keeps the unsigned count from wrapping below
        // 0.
        if (timed_room == 0)
            return false;
        // With timed_room at 2, two changes are taken and the third is refused; process does not
        // refill it.
        --timed_room;
        calls.push_back(fmt::format("at {} {} {}", offset, id, value));
        // Stored at once whatever the offset, so get_param sees the value before the next process
        // call.
        params[std::string(id)] = value;
        return true;
    }
    std::optional<float> get_param(std::string_view id) override {
        const auto it = params.find(std::string(id));
        // An id that was not set yet gives nullopt, not a default value.
        return it == params.end() ? std::nullopt : std::optional<float>(it->second);
    }
    void process(std::span<const std::span<float>>, std::size_t frames) override {
        calls.push_back(fmt::format("process {}", frames));
    }
    void note_on(std::uint32_t offset, std::uint8_t pitch, std::uint8_t velocity) override {
        calls.push_back(fmt::format("on {} {} {}", offset, pitch, velocity));
    }
    void note_off(std::uint32_t offset, std::uint8_t pitch) override {
        calls.push_back(fmt::format("off {} {}", offset, pitch));
    }
    void midi_event(std::uint32_t offset, std::uint32_t message) override {
        // The status sits in the lowest byte, the data bytes above it: message 0x6407B0 at offset
        // 10 logs "midi 10 B0 7 100".
        calls.push_back(fmt::format("midi {} {:02X} {} {}", offset, message & 0xFF, (message >> 8) & 0xFF,
                                    (message >> 16) & 0xFF));
    }
    bool load_state(std::span<const std::uint8_t> state) override {
        // Logged before the answer, so a refused state shows up too, by its size alone.
        calls.push_back(fmt::format("state {}", state.size()));
        return accept_state;
    }
};

} // namespace velmora::mix::test
