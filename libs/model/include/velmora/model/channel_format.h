#pragma once

// Channel layouts of tracks, busses and hardware outputs.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace velmora::model {

class ChannelFormat {
public:
    // Declaration order is the order of the session file's variant list.
    enum class Kind : std::uint8_t {
        Mono,
        Stereo,
        Lcr,
        Quad,
        Lcrs,
        Surround50,
        Surround51,
        Surround60,
        Surround61,
        Sdds70,
        Sdds71,
        Surround70,
        Surround71,
        Atmos702,
        Atmos712,
        Atmos502,
        Atmos512,
        Atmos504,
        Atmos514,
        Atmos704,
        Atmos714,
        Atmos706,
        Atmos716,
        Atmos904,
        Atmos914,
        Atmos906,
        Atmos916,
        Ambisonics,
    };
    static constexpr std::size_t kKindCount = 28;

    constexpr ChannelFormat() = default;
    // A layout without data; Kind::Ambisonics this way means order 1.
    constexpr ChannelFormat(Kind kind) : kind_(kind), order_(kind == Kind::Ambisonics ? 1 : 0) {}
    // Any order is kept as given; counting and naming treat 0 as 1 and
    // anything above 7 as 7.
    static constexpr ChannelFormat ambisonics(std::uint8_t order) {
        ChannelFormat f(Kind::Ambisonics);
        f.order_ = order;
        return f;
    }

    constexpr Kind kind() const { return kind_; }
    // The Ambisonics order; 0 for every other layout.
    constexpr std::uint8_t ambisonics_order() const { return order_; }

    // Reads a display name ("5.1", "lcrs", " 3rd order ambisonics ").
    static std::optional<ChannelFormat> parse(std::string_view text);
    // The 34 formats whose display names `parse` accepts, in the order it tries them.
    static std::span<const ChannelFormat> parse_order();

    std::string_view display_name() const;
    unsigned channel_count() const;
    // WAVE_FORMAT_EXTENSIBLE dwChannelMask; 0 for Ambisonics.
    std::uint32_t speaker_mask() const;

    // The layout assumed for an audio file of `channels` channels.
    static ChannelFormat from_channel_count(std::size_t channels);

    // The variant name of the session file ("Surround51", "Ambisonics").
    std::string_view stored_name() const;
    static std::string_view stored_name(Kind kind);
    static std::optional<Kind> kind_from_stored_name(std::string_view name);

    friend constexpr bool operator==(const ChannelFormat&, const ChannelFormat&) = default;

private:
    Kind kind_ = Kind::Mono;
    std::uint8_t order_ = 0;
};

} // namespace velmora::model
