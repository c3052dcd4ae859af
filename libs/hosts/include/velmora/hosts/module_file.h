#pragma once

// Whether a plug-in library file can hold what its ELF headers promise. The
// system loader maps every segment over the file as the headers describe it,
// and touching a page past the end of a short file ends the process with
// SIGBUS; so a file that starts like a native shared object is checked first.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace velmora::hosts {

// Reads exactly `size` bytes at `offset` of the file into `out`; false when it cannot.
using ReadAt = std::function<bool(void* out, std::size_t size, std::uint64_t offset)>;

// Why a file of `file_size` bytes must not reach the loader: "incomplete ELF
// file: ..." (a header table or a segment ends past the end), "malformed ELF
// file: ..." (header entries of a size the loader does not read, or a
// loadable segment with more bytes in the file than in memory) or "the
// module cannot be read". None when it may: also for a file that is not a
// native ELF file at all, which the loader refuses by itself before mapping.
std::optional<std::string> elf_fault(std::uint64_t file_size, const ReadAt& read);

} // namespace velmora::hosts
