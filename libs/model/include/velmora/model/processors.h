#pragma once

#include <cstddef>

namespace velmora::model {

// The processors this process may run on: its affinity mask (taskset and
// cgroup cpusets narrow it), not every core of the machine. At least 1.
std::size_t usable_processors();

} // namespace velmora::model
