#pragma once

// The one place that loads shared libraries and knows which thread started
// the program; everything else in the hosts reads as if written for any
// platform.

#include <string>

#include "velmora/model/result.h"

namespace velmora::hosts::modules {

using Library = void*;

// Loads a shared object with every symbol bound at once and kept local, so two
// plug-ins exporting the same names never see each other's. A native ELF file
// whose headers or segments reach past its end is refused before the loader
// maps it ("incomplete ELF file: ..."); a file that cannot be opened as a
// regular file gives "the module" and the reason; otherwise the error is
// "dlopen failed: " and the loader's own text.
Result<Library, std::string> open_library(const std::string& path);

// The address of an exported symbol; "dlsym failed: " and the loader's text
// when it is not exported. A symbol that is exported with a null address
// gives null.
Result<void*, std::string> find_symbol(Library library, const char* name);

void close_library(Library library);

// Whether the caller runs on the thread that started the program.
bool on_main_thread();

} // namespace velmora::hosts::modules
