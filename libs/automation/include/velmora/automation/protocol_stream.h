#pragma once

// Standard output kept for a protocol, or a program's results, alone. A
// plug-in module or a library that prints while it is loaded writes to
// descriptor 1; were the protocol on that descriptor too, its lines would
// land between the replies and break the stream. So the protocol moves to a
// private duplicate of descriptor 1 and descriptor 1 is pointed at standard
// error.

#include <memory>
#include <ostream>

namespace velmora::automation {

class ProtocolStream {
public:
    // Takes standard output for the protocol. When descriptor 1 is closed the
    // stream's writes fail (EBADF), and descriptor 1 is pointed at standard
    // error all the same, so that no file opened later takes its number.
    static ProtocolStream take_stdout();

    ProtocolStream(ProtocolStream&&) noexcept;
    ProtocolStream& operator=(ProtocolStream&&) = delete;
    // Flushes and closes the private descriptor, so the reader sees the end of
    // the stream. Descriptor 1 stays on standard error: what a module prints
    // while it is released at exit is no reply either.
    ~ProtocolStream();

    std::ostream& out();
    // Flushes what is buffered; the errno of the first write that failed, or
    // 0 when every write so far reached the descriptor.
    int finish();

private:
    struct Impl;
    explicit ProtocolStream(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace velmora::automation
