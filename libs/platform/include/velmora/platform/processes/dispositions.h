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

// Gives each of descriptors 0, 1 and 2 that is closed an open descriptor
// that can be neither read nor written, before the program opens anything:
// no file or socket opened later takes the number of a standard stream, and
// what goes to or comes from a closed one still fails with EBADF.
void occupy_closed_standard_descriptors();

} // namespace velmora::platform
