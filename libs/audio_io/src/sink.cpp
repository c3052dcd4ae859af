#include "velmora/audio_io/sink.h"

#include <velmora/platform/files/durable.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

namespace velmora::audio_io {

namespace {

AudioError os_error(int err) {
    return AudioError::write(std::strerror(err));
}

// Some file systems (pipes aside) cannot sync; that is no failure of the write.
bool sync_failed(int err) {
    return err != EINVAL && err != EROFS;
}

} // namespace

// Puts a long file's data on disk while the rest is still being written:
// every kStep bytes, a thread of its own asks for a data sync, so that the
// final sync, which the writer waits for, finds most of the file, and the
// allocations the file system made for it, on disk already. Started once a
// file reaches kStep bytes, so short files never start one.
class AudioSink::Syncer {
public:
    static constexpr std::uint64_t kStep = std::uint64_t{16} << 20;

    explicit Syncer(int fd) : fd_(fd), thread_([this] { run(); }) {}
    ~Syncer() { (void)stop(); }

    // The file now holds `bytes` bytes written through the sink.
    void written(std::uint64_t bytes) {
        bool wake = false;
        {
            const std::lock_guard lock(m_);
            written_ = bytes;
            wake = written_ - synced_ >= kStep;
        }
        if (wake)
            cv_.notify_one();
    }

    // Waits for a sync under way and ends the thread; the first error met.
    int stop() {
        {
            const std::lock_guard lock(m_);
            stop_ = true;
        }
        cv_.notify_one();
        if (thread_.joinable())
            thread_.join();
        return error_;
    }

private:
    void run() {
        std::unique_lock lock(m_);
        for (;;) {
            cv_.wait(lock, [&] { return stop_ || written_ - synced_ >= kStep; });
            if (stop_)
                return;
            const std::uint64_t upto = written_;
            lock.unlock();
            // A failure is kept for the final sync to report: the system
            // reports a failed write-back to one sync only.
            const int e = platform::flush_data(fd_);
            lock.lock();
            synced_ = upto;
            if (e != 0 && sync_failed(e) && error_ == 0)
                error_ = e;
        }
    }

    const int fd_;
    std::mutex m_;
    std::condition_variable cv_;
    std::uint64_t written_ = 0;
    std::uint64_t synced_ = 0;
    bool stop_ = false;
    int error_ = 0;
    std::thread thread_;
};

AudioSink::AudioSink() = default;

AudioSink AudioSink::memory() {
    return AudioSink();
}

AudioSink AudioSink::adopt_fd(int fd, std::size_t buffer_bytes) {
    AudioSink sink;
    sink.fd_ = fd;
    sink.buffer_cap_ = std::max<std::size_t>(buffer_bytes, 1);
    sink.mem_.reserve(sink.buffer_cap_);
    return sink;
}

AudioSink::AudioSink(AudioSink&& other) noexcept
    : fd_(other.fd_), mem_(std::move(other.mem_)), pos_(other.pos_), buffer_cap_(other.buffer_cap_),
      written_(other.written_), syncer_(std::move(other.syncer_)), syncer_failed_(other.syncer_failed_) {
    other.fd_ = -1;
    other.mem_.clear();
    other.pos_ = 0;
    other.written_ = 0;
}

AudioSink& AudioSink::operator=(AudioSink&& other) noexcept {
    if (this != &other) {
        (void)close();
        fd_ = other.fd_;
        mem_ = std::move(other.mem_);
        pos_ = other.pos_;
        buffer_cap_ = other.buffer_cap_;
        written_ = other.written_;
        syncer_ = std::move(other.syncer_);
        syncer_failed_ = other.syncer_failed_;
        other.fd_ = -1;
        other.mem_.clear();
        other.pos_ = 0;
        other.written_ = 0;
    }
    return *this;
}

AudioSink::~AudioSink() {
    (void)close();
}

Result<void, AudioError> AudioSink::write_fd(const std::uint8_t* data, std::size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd_, data, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return err(os_error(errno));
        }
        if (n == 0)
            return err(os_error(EIO));
        data += n;
        len -= static_cast<std::size_t>(n);
        written_ += static_cast<std::uint64_t>(n);
    }
#ifdef __linux__
    // Start writing what the file has so far to the disk while the rest is
    // still being made, so the final sync has little left to wait for. Only a
    // hint: the sync reports any failure.
    platform::start_write_back(fd_);
#endif
    if (!syncer_ && !syncer_failed_ && written_ >= Syncer::kStep) {
        try {
            syncer_ = std::make_unique<Syncer>(fd_);
        } catch (const std::exception&) {
            // Without a thread the final sync does all the work, as for a short file.
            syncer_failed_ = true;
        }
    }
    if (syncer_)
        syncer_->written(written_);
    return {};
}

Result<void, AudioError> AudioSink::stop_syncer() {
    if (!syncer_)
        return {};
    const int e = syncer_->stop();
    syncer_.reset();
    if (e != 0)
        return err(os_error(e));
    return {};
}

Result<void, AudioError> AudioSink::write_all(std::span<const std::uint8_t> bytes) {
    if (is_memory()) {
        if (pos_ > mem_.size())
            mem_.resize(pos_, 0);
        std::size_t at = static_cast<std::size_t>(pos_);
        std::size_t overlap = std::min(bytes.size(), mem_.size() - at);
        std::copy_n(bytes.data(), overlap, mem_.data() + at);
        mem_.insert(mem_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(overlap), bytes.end());
        pos_ += bytes.size();
        return {};
    }
    if (mem_.size() + bytes.size() > buffer_cap_) {
        if (auto r = flush(); !r)
            return r;
    }
    if (bytes.size() >= buffer_cap_)
        return write_fd(bytes.data(), bytes.size());
    mem_.insert(mem_.end(), bytes.begin(), bytes.end());
    return {};
}

Result<void, AudioError> AudioSink::flush() {
    if (is_memory() || mem_.empty())
        return {};
    auto r = write_fd(mem_.data(), mem_.size());
    // A failed buffer is dropped: its bytes can no longer reach the file in order.
    mem_.clear();
    return r;
}

Result<std::uint64_t, AudioError> AudioSink::position() {
    if (is_memory())
        return pos_;
    if (auto r = flush(); !r)
        return err(r.error());
    off_t at = ::lseek(fd_, 0, SEEK_CUR);
    if (at < 0)
        return err(os_error(errno));
    return static_cast<std::uint64_t>(at);
}

Result<void, AudioError> AudioSink::seek(std::uint64_t pos) {
    if (is_memory()) {
        pos_ = pos;
        return {};
    }
    if (auto r = flush(); !r)
        return r;
    if (::lseek(fd_, static_cast<off_t>(pos), SEEK_SET) < 0)
        return err(os_error(errno));
    return {};
}

Result<std::uint64_t, AudioError> AudioSink::seek_end() {
    if (is_memory()) {
        pos_ = mem_.size();
        return pos_;
    }
    if (auto r = flush(); !r)
        return err(r.error());
    off_t at = ::lseek(fd_, 0, SEEK_END);
    if (at < 0)
        return err(os_error(errno));
    return static_cast<std::uint64_t>(at);
}

Result<void, AudioError> AudioSink::sync_to_disk() {
    if (is_memory())
        return {};
    if (auto r = flush(); !r)
        return r;
    if (auto r = stop_syncer(); !r)
        return r;
    if (const int e = platform::flush_file(fd_); e != 0 && sync_failed(e))
        return err(os_error(e));
    return {};
}

Result<void, AudioError> AudioSink::close() {
    if (is_memory())
        return {};
    auto r = flush();
    // The thread must be done with the descriptor before it is closed.
    if (auto stopped = stop_syncer(); !stopped && r.ok())
        r = stopped;
    int fd = fd_;
    fd_ = -1;
    mem_.clear();
    mem_.shrink_to_fit();
    if (::close(fd) != 0 && r.ok())
        return err(os_error(errno));
    return r;
}

bool AudioSink::try_reserve(std::uint64_t bytes) {
    if (!is_memory())
        return true;
    try {
        if (bytes > mem_.max_size())
            return false;
        mem_.reserve(static_cast<std::size_t>(bytes));
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

std::vector<std::uint8_t> AudioSink::take_bytes() {
    pos_ = 0;
    return std::move(mem_);
}

Result<PartFile, AudioError> PartFile::create(std::filesystem::path target, std::size_t buffer_bytes) {
    auto file = platform::AtomicFile::create(target);
    if (!file)
        return err(AudioError::write(file.error().system_text()));
    // The sink writes through its own descriptor of the temporary file; the
    // atomic file keeps the other for the flush and the rename.
    const int fd = ::fcntl(file->fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return err(os_error(errno));
    PartFile part;
    part.target_ = std::move(target);
    part.file_.emplace(std::move(*file));
    part.sink_.emplace(AudioSink::adopt_fd(fd, buffer_bytes));
    return part;
}

PartFile& PartFile::operator=(PartFile&& other) noexcept {
    if (this != &other) {
        discard();
        target_ = std::move(other.target_);
        file_ = std::move(other.file_);
        sink_ = std::move(other.sink_);
        other.file_.reset();
        other.sink_.reset();
    }
    return *this;
}

PartFile::~PartFile() {
    discard();
}

std::filesystem::path PartFile::temp_path() const {
    return file_ ? file_->temporary_path() : std::filesystem::path();
}

void PartFile::discard() {
    sink_.reset();
    file_.reset();
}

AudioSink PartFile::take_sink() {
    if (!sink_)
        throw std::logic_error("PartFile sink taken twice");
    AudioSink sink = std::move(*sink_);
    sink_.reset();
    return sink;
}

Result<std::uint64_t, AudioError> PartFile::commit(AudioSink sink) {
    if (!file_)
        throw std::logic_error("PartFile committed twice");
    auto fail = [&](AudioError e) -> Result<std::uint64_t, AudioError> {
        (void)sink.close();
        discard();
        return err(std::move(e));
    };
    auto end = sink.seek_end();
    if (!end)
        return fail(end.error());
    if (auto r = sink.close(); !r)
        return fail(r.error());
    auto done = file_->commit();
    file_.reset();
    if (!done)
        return err(AudioError::write(done.error().system_text()));
    return *end;
}

Result<void, AudioError> write_file_atomic(const std::filesystem::path& target,
                                           std::span<const std::uint8_t> bytes) {
    if (auto r = platform::write_file_atomic(target, bytes); !r)
        return err(AudioError::write(r.error().system_text()));
    return {};
}

} // namespace velmora::audio_io
