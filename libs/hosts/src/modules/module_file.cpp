#include "velmora/hosts/module_file.h"

#include <elf.h>
#include <fmt/format.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "velmora/model/arith.h"

namespace velmora::hosts {

namespace {

// End of the byte range of `count` entries of `entry` bytes from `offset`,
// saturated, so that a range no file can hold ends past every file.
std::uint64_t range_end(std::uint64_t offset, std::uint64_t count, std::uint64_t entry) {
    return arith::sat_add_u(offset, arith::sat_mul_u(count, entry));
}

} // namespace

std::optional<std::string> elf_fault(std::uint64_t size, const ReadAt& read) {
    unsigned char ident[EI_NIDENT] = {};
    if (size < SELFMAG || !read(ident, SELFMAG, 0) || std::memcmp(ident, ELFMAG, SELFMAG) != 0)
        return std::nullopt;
    auto incomplete = [&](std::string_view what, std::uint64_t end) {
        return fmt::format("incomplete ELF file: {} ends at byte {}, past the end of its {} bytes", what, end,
                           size);
    };
    Elf64_Ehdr header{};
    if (size < sizeof header)
        return incomplete("the ELF header", sizeof header);
    if (!read(&header, sizeof header, 0))
        return std::string("the module cannot be read");
    if (header.e_ident[EI_CLASS] != ELFCLASS64)
        return std::nullopt; // the loader refuses another class before it maps anything
    if (header.e_phentsize != sizeof(Elf64_Phdr))
        return fmt::format("malformed ELF file: program headers of {} bytes", header.e_phentsize);
    if (const auto end = range_end(header.e_phoff, header.e_phnum, sizeof(Elf64_Phdr)); end > size)
        return incomplete("the program header table", end);
    if (header.e_shoff != 0) {
        if (header.e_shentsize != sizeof(Elf64_Shdr))
            return fmt::format("malformed ELF file: section headers of {} bytes", header.e_shentsize);
        std::uint64_t count = header.e_shnum;
        if (count == 0) {
            // Many sections: the count lies in the first section header.
            Elf64_Shdr first{};
            if (const auto end = range_end(header.e_shoff, 1, sizeof first); end > size)
                return incomplete("the section header table", end);
            if (!read(&first, sizeof first, header.e_shoff))
                return std::string("the module cannot be read");
            count = first.sh_size;
        }
        if (const auto end = range_end(header.e_shoff, count, sizeof(Elf64_Shdr)); end > size)
            return incomplete("the section header table", end);
    }
    std::vector<Elf64_Phdr> segments(header.e_phnum);
    if (!segments.empty() && !read(segments.data(), segments.size() * sizeof(Elf64_Phdr), header.e_phoff))
        return std::string("the module cannot be read");
    for (std::size_t k = 0; k < segments.size(); ++k)
        if (const auto end = range_end(segments[k].p_offset, 1, segments[k].p_filesz); end > size)
            return incomplete(fmt::format("segment {}", k), end);
    // The loader trusts a loadable segment to need at least the memory it
    // takes from the file; one that does not makes it write outside what it
    // mapped, and the process dies later of a corrupted heap.
    for (std::size_t k = 0; k < segments.size(); ++k)
        if (segments[k].p_type == PT_LOAD && segments[k].p_filesz > segments[k].p_memsz)
            return fmt::format(
                "malformed ELF file: segment {} holds {} bytes of the file in {} bytes of memory", k,
                segments[k].p_filesz, segments[k].p_memsz);
    return std::nullopt;
}

} // namespace velmora::hosts
