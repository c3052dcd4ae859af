// Plug-in library files come from anywhere on the search paths: whatever their
// ELF headers claim, the check must read only within the file and answer.

#include <velmora/hosts/module_file.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)velmora::hosts::elf_fault(size, [&](void* out, std::size_t n, std::uint64_t offset) {
        if (offset > size || n > size - offset)
            __builtin_trap(); // a read past the end is what the check exists to prevent
        std::memcpy(out, data + offset, n);
        return true;
    });
    return 0;
}
