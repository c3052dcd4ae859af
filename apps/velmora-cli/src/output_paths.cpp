// Refusing command lines that would overwrite their own inputs.

#include "cli.h"

#include <fmt/format.h>

#include <sys/stat.h>

namespace velmora::cli {

// Resolves only the parent folder, which must exist, and appends the file name as given, so a file
// not yet written still has one comparable form: "x.wav" and "./x.wav" give the same result.
std::optional<fs::path> future_path(const fs::path& p) {
    fs::path parent = p.parent_path();
    if (parent.empty())
        parent = ".";
    std::error_code ec;
    fs::path folder = fs::canonical(parent, ec);
    if (ec)
        return std::nullopt;
    fs::path name = p.filename();
    // A path such as "out/" has an empty file name and so names no file that could be created.
    if (name.empty() || name == ".." || name == ".")
        return std::nullopt;
    return folder / name;
}

// Existing files are compared by device and inode, so symbolic and hard links to one file count as
// the same. Where neither exists, their future paths are compared instead.
bool same_file(const fs::path& a, const fs::path& b) {
    struct stat sa {};
    struct stat sb {};
    const bool ra = ::stat(a.c_str(), &sa) == 0;
    const bool rb = ::stat(b.c_str(), &sb) == 0;
    if (!ra && !rb) {
        auto fa = future_path(a);
        auto fb = future_path(b);
        return fa && fb && *fa == *fb;
    }
    if (ra != rb)
        return false;
    // Devices and pipes never clash: two outputs may both name /dev/null.
    if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode))
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Only an in-place save whose target is a symbolic link to the input gets the resolved path;
// otherwise the target comes back as given.
fs::path save_target(bool in_place, const std::optional<fs::path>& input, const fs::path& target) {
    struct stat st {};
    // lstat describes the link itself; stat would follow it, and the S_ISLNK test below could
    // never hold.
    if (::lstat(target.c_str(), &st) != 0)
        return target;
    if (!input || !in_place)
        return target;
    if (!S_ISLNK(st.st_mode))
        return target;
    if (!same_file(target, *input))
        return target;
    std::error_code ec;
    fs::path real = fs::canonical(target, ec);
    return ec ? target : real;
}

// Gives the message for the first clash found, or nullopt when there is none.
std::optional<std::string> check_outputs(const EngineArgs& args, const std::optional<fs::path>& script) {
    if (script) {
        if (args.bounce && same_file(*args.bounce, *script))
            return fmt::format("{} {} is the script file, which it would replace: choose another file",
                               "--bounce", args.bounce->string());
        if (args.save && same_file(*args.save, *script))
            return fmt::format("{} {} is the script file, which it would replace: choose another file",
                               "--save", args.save->string());
    }
    if (args.bounce && args.input && same_file(*args.bounce, *args.input))
        return fmt::format(
            "--bounce {} is the --in session, which it would replace with audio: choose another file",
            args.bounce->string());
    // In-place saving lifts this check alone; clashes with the script or the bounce are still
    // refused.
    if (args.save && args.input && !args.in_place && same_file(*args.save, *args.input))
        return fmt::format("{} {} is the {}, which it would replace: choose another file, or pass --in-place",
                           "--save", args.save->string(), "--in session");
    if (args.bounce && args.save && same_file(*args.bounce, *args.save))
        return fmt::format("--bounce and --save both name {}, so the save would replace the bounce: choose "
                           "another file for one of "
                           "them",
                           args.save->string());
    return std::nullopt;
}

} // namespace velmora::cli
