#include "session_io.h"

#include <velmora/engine/inspect.h>
#include <velmora/engine/text_report.h>
#include <velmora/model/session_file.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::cli {

Result<OpenedSession, CliError> read_session_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return err(CliError{fmt::format("{}: {}", path.string(), std::strerror(errno))});
    std::ostringstream buf;
    buf << in.rdbuf();
    auto s = model::Session::from_json(buf.str());
    if (!s)
        return err(CliError{s.error().message()});
    return OpenedSession{std::move(*s), {}};
}

Result<void, CliError> write_session_file(const model::Session& session, const fs::path& path) {
    return write_text_atomic(session.to_json(), path);
}

Result<void, CliError> write_text_atomic(const std::string& text, const fs::path& path) {
    fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    std::string tmp = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    int fd = ::mkstemp(tmp.data());
    if (fd < 0)
        return err(CliError{fmt::format("{}: {}", path.string(), std::strerror(errno))});
    auto fail = [&](int e) -> Result<void, CliError> {
        ::close(fd);
        ::unlink(tmp.c_str());
        return err(CliError{fmt::format("{}: {}", path.string(), std::strerror(e))});
    };
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0)
        return fail(errno);
    if (::close(fd) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return err(CliError{fmt::format("{}: {}", path.string(), std::strerror(e))});
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return err(CliError{fmt::format("{}: {}", path.string(), std::strerror(e))});
    }
    int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

Result<std::string, CliError> session_text(engine::Engine& e) {
    return engine::inspect::session_text_report(e);
}

Result<Json, CliError> inspect_report(engine::Engine& e) {
    return engine::inspect::inspect_session(e, engine::inspect::Detail::Summary);
}

} // namespace velmora::cli
