#pragma once

// How the program sets its own signal dispositions and moves its own
// descriptors: the few calls of the kind made outside the inits.

namespace velmora::platform {

// A write to a reader that has gone fails with EPIPE instead of ending the
// process.
void ignore_broken_pipes();

// Makes descriptor `to` a copy of `from`, closing what `to` was first; false
// when it cannot be made.
bool copy_descriptor(int from, int to);

} // namespace velmora::platform
