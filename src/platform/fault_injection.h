// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A seam for tests of failing writes: in builds configured with SHELFWISE_FAULT_INJECTION (test
// builds only), the platform layer asks it before every write, flush, fsync, rename and close of
// a file it writes, and a test can make the Nth of those steps fail with an error of its choice
// (EIO, ENOSPC). Everywhere else the question compiles to nothing.

namespace shelfwise::platform::fault_injection {

enum class FileStep { write, flush, fsync, rename, close };

#ifdef SHELFWISE_FAULT_INJECTION
// From now on, counts the steps; the nth (1 is the next one) fails with error, the others pass.
void fail_nth_step(long nth, int error);
// Counts without failing.
void count_steps();
// Neither counts nor fails.
void stop();
// Steps counted since the last fail_nth_step or count_steps.
long steps_seen();
// The platform layer's question before a step: 0 to go on, else the error to fail with.
int step(FileStep which);
#else
inline int step(FileStep) {
    return 0;
}
#endif

} // namespace shelfwise::platform::fault_injection
