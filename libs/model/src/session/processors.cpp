/*
 * Counts the processors the calling thread may run on from its affinity mask, else the hardware
 * count, and never returns 0.
 */
#include <velmora/model/processors.h>

#include <thread>

#include <sched.h>

namespace velmora::model {

std::size_t usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0)
            return static_cast<std::size_t>(n);
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

} // namespace velmora::model
