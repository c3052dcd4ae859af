#pragma once

// Decoding ahead of the caller, on a thread of its own.

#include "output.h"

#include <velmora/audio_io/audio_log.h>
#include <velmora/audio_io/decode.h>
#include <velmora/model/result.h>

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace velmora::convert {

// A decode read on a thread of its own, a few blocks ahead of the caller, so
// that decoding one block and resampling, scaling and writing the one before
// go side by side. The warnings of the decode are handed to the caller's
// thread with the block that ends it, where the convert gathers them.
class DecodeAhead {
public:
    explicit DecodeAhead(audio_io::decoder::Blocks& blocks) : blocks_(blocks) {}
    DecodeAhead(const DecodeAhead&) = delete;
    DecodeAhead& operator=(const DecodeAhead&) = delete;
    ~DecodeAhead() {
        {
            const std::lock_guard lock(m_);
            stop_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

    // The next block of `blocks` (valid until the next call), as blocks.read(kBlock)
    // gives it; the thread starts with the first call, so the block `blocks`
    // gave before is the caller's until then. Where the system starts no
    // thread (a limit of processes, or of address space for its stack), the
    // caller's thread decodes each block as it is asked for.
    Result<std::span<const audio_io::ChannelView>, audio_io::AudioError> read() {
        if (!thread_.joinable() && !alone_) {
            try {
                thread_ = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                alone_ = true;
            }
        }
        if (alone_) {
            auto block = blocks_.read(kBlock);
            ended_ = blocks_.ended();
            uneven_ = blocks_.uneven();
            if (!block)
                return err(std::move(block).error());
            return std::span<const audio_io::ChannelView>(*block);
        }
        std::unique_lock lock(m_);
        if (taken_) {
            head_ = (head_ + 1) % kSlots;
            --count_;
            taken_ = false;
            cv_.notify_all();
        }
        cv_.wait(lock, [&] { return count_ > 0; });
        Slot& slot = slots_[head_];
        taken_ = true;
        lock.unlock();
        if (slot.fault)
            std::rethrow_exception(slot.fault);
        for (const auto& w : slot.warnings)
            audio_io::log_record(audio_io::LogLevel::Warn, audio_io::kDecoderTarget, w);
        ended_ = slot.ended;
        uneven_ = slot.uneven;
        if (slot.error)
            return err(*slot.error);
        return std::span<const audio_io::ChannelView>(slot.views);
    }

    bool ended() const { return ended_; }
    bool uneven() const { return uneven_; }

private:
    static constexpr std::size_t kSlots = 4;
    struct Slot {
        std::vector<std::vector<float>> samples;
        std::vector<audio_io::ChannelView> views;
        bool ended = false;
        bool uneven = false;
        std::optional<audio_io::AudioError> error;
        std::vector<std::string> warnings; // with the last block
        std::exception_ptr fault;
    };

    void run() {
        audio_io::WarningScope warnings;
        for (std::size_t tail = 0;; tail = (tail + 1) % kSlots) {
            {
                std::unique_lock lock(m_);
                cv_.wait(lock, [&] { return stop_ || count_ < kSlots; });
                if (stop_)
                    return;
            }
            // The slot at the tail is the thread's until it is counted.
            Slot& slot = slots_[tail];
            bool last = true;
            try {
                auto block = blocks_.read(kBlock);
                slot.error.reset();
                if (!block) {
                    slot.error = std::move(block).error();
                } else {
                    slot.samples.resize(block->size());
                    slot.views.resize(block->size());
                    for (std::size_t c = 0; c < block->size(); ++c) {
                        slot.samples[c].assign((*block)[c].begin(), (*block)[c].end());
                        slot.views[c] = slot.samples[c];
                    }
                    last = blocks_.ended();
                }
                slot.ended = blocks_.ended();
                slot.uneven = blocks_.uneven();
            } catch (...) {
                slot.fault = std::current_exception();
            }
            if (last)
                slot.warnings = warnings.warnings();
            {
                const std::lock_guard lock(m_);
                ++count_;
            }
            cv_.notify_all();
            if (last)
                return;
        }
    }

    audio_io::decoder::Blocks& blocks_;
    Slot slots_[kSlots];
    std::mutex m_;
    std::condition_variable cv_;
    std::size_t head_ = 0;  // the slot read() gives next (or gave last, when taken_)
    std::size_t count_ = 0; // slots filled and not yet given back
    bool taken_ = false;
    bool stop_ = false;
    bool ended_ = false;
    bool uneven_ = false;
    bool alone_ = false; // no thread could be started
    std::thread thread_;
};

} // namespace velmora::convert
