// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A seam for tests of failing writes: in builds configured with SHELFWISE_FAULT_INJECTION (test
// builds only), the platform layer asks it before every write, flush, fsync, rename and close of
// a file it writes, and a test can make the Nth of those steps fail with an error of its choice
// (EIO, ENOSPC). Everywhere else the question compiles to nothing.

#include <filesystem>
#include <vector>

namespace shelfwise::platform::fault_injection {

enum class FileStep { write, flush, fsync, rename, close };

// The same builds also note every file the platform layer opens for reading or writing, so that a
// test can see how often an operation reads or writes a file.
enum class Access { read, write };
struct Opened {
    Access access;
    std::filesystem::path path;
};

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
// From now on, notes the opens (the list starts empty); stop() ends it.
void record_opens();
// The opens noted since record_opens, in their order.
std::vector<Opened> opens_recorded();
// The platform layer's note of an open.
void opened(Access access, const std::filesystem::path& path);
#else
inline int step(FileStep) {
    return 0;
}
inline void opened(Access, const std::filesystem::path&) {}
#endif

} // namespace shelfwise::platform::fault_injection
