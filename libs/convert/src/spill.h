#pragma once

// A signal kept on disk between the two runs of normalising.

#include <velmora/audio_io/decode.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <type_traits>
#include <unistd.h>
#include <utility>
#include <vector>

namespace velmora::convert {

// The signal written between the two runs of normalising, kept in an unnamed
// scratch file: each block as it comes, channel after channel, then read back
// in the same blocks. Cheaper than making the signal twice where making it
// costs more than its bytes (resampling, decoding FLAC).
class Spill {
public:
    // Nothing when no scratch file can be made.
    static std::optional<Spill> create(const std::function<int()>& scratch_file) {
        const int fd = scratch_file ? scratch_file() : -1;
        if (fd < 0)
            return std::nullopt;
        return Spill(fd);
    }
    Spill(Spill&& other) noexcept { *this = std::move(other); }
    Spill& operator=(Spill&& other) noexcept {
        std::swap(fd_, other.fd_);
        sizes_ = std::move(other.sizes_);
        next_ = other.next_;
        return *this;
    }
    ~Spill() {
        if (fd_ >= 0)
            ::close(fd_);
    }

    // Keeps the next block (every channel `n` frames long); false when it cannot.
    bool put(std::span<const audio_io::ChannelView> block, std::uint64_t n) {
        for (const auto& channel : block)
            if (!transfer(channel.data(), n))
                return false;
        sizes_.push_back(n);
        return true;
    }

    // Starts reading back from the first block.
    bool rewind() {
        next_ = 0;
        return ::lseek(fd_, 0, SEEK_SET) == 0;
    }

    // Whether blocks remain to be read back.
    bool more() const { return next_ < sizes_.size(); }

    // The next block kept, of `channels` channels, and its frame count;
    // nothing when it cannot be read back.
    std::optional<std::pair<std::span<const audio_io::ChannelView>, std::uint64_t>>
    get(std::size_t channels) {
        const std::uint64_t n = sizes_[next_++];
        block_.resize(channels);
        views_.resize(channels);
        for (std::size_t c = 0; c < channels; ++c) {
            block_[c].resize(static_cast<std::size_t>(n));
            if (!transfer(block_[c].data(), n))
                return std::nullopt;
            views_[c] = block_[c];
        }
        return std::pair{std::span<const audio_io::ChannelView>(views_), n};
    }

private:
    explicit Spill(int fd) : fd_(fd) {}

    // Writes (from const samples) or reads `n` samples at the file's position.
    template <class Sample> bool transfer(Sample* samples, std::uint64_t n) {
        constexpr bool out = std::is_const_v<Sample>;
        auto* bytes = reinterpret_cast<std::conditional_t<out, const char, char>*>(samples);
        std::size_t left = static_cast<std::size_t>(n) * sizeof(float);
        while (left > 0) {
            ssize_t done = 0;
            if constexpr (out)
                done = ::write(fd_, bytes, left);
            else
                done = ::read(fd_, bytes, left);
            if (done < 0 && errno == EINTR)
                continue;
            if (done <= 0)
                return false;
            bytes += done;
            left -= static_cast<std::size_t>(done);
        }
        return true;
    }

    int fd_ = -1;
    std::vector<std::uint64_t> sizes_;
    std::size_t next_ = 0;
    std::vector<std::vector<float>> block_;
    std::vector<audio_io::ChannelView> views_;
};

} // namespace velmora::convert
