// SPDX-License-Identifier: GPL-3.0-or-later
#include "leftovers.h"

#include <chrono>
#include <exception>
#include <optional>
#include <string>

#include <foundation/debug_logger.h>
#include <foundation/text.h>
#include <platform/platform.h>

namespace shelfwise {

namespace fs = std::filesystem;

namespace {

// Finds and deletes what ended runs left in the data folder and the temporary folder. Each entry's
// name is matched against this program's patterns to give an Owner, and abandoned() decides from
// that: by whether the process still runs, or by age when the name carries no usable process id.
// File system errors land in error codes, so an entry that cannot be examined or removed is passed
// over and the sweep goes on.
constexpr auto LEGACY_AGE = std::chrono::hours(24);

// At most 12 digits are read. A value too large for unsigned long makes stoul throw, and that also
// comes back as no number.
std::optional<unsigned long> number(const std::string& digits, int base) {
    if (digits.empty() || digits.size() > 12)
        return std::nullopt;
    try {
        return std::stoul(digits, nullptr, base);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The creator of a leftover: its process id, none for an older name, or not ours at all.
enum class Kind { NOT_OURS, WITH_PID, LEGACY };
struct Owner {
    Kind kind = Kind::NOT_OURS;
    unsigned long pid = 0;
};

Owner owner_of_file(const std::string& name) {
    static const text::Regex workbook("^\\..+\\.(p([0-9]+)-)?[0-9]+\\.[0-9]{8}_[0-9]{6}_[0-9]{6}\\.tmp\\.xlsx$");
    static const text::Regex atomic("^\\..+\\.([0-9a-f]+)-[0-9a-f]+-[0-9a-f]+\\.tmp$");
    if (const auto m = workbook.search(name)) {
        if (const auto pid = number(m->group(2), 10))
            return {Kind::WITH_PID, *pid};
        // A name without the "p…-" part leaves group 2 empty and ends here, to be judged by age.
        return {Kind::LEGACY, 0};
    }
    if (const auto m = atomic.search(name)) {
        // The process id is hexadecimal in these names: "1a2f" gives 6703.
        if (const auto pid = number(m->group(1), 16))
            return {Kind::WITH_PID, *pid};
    }
    return {};
}

Owner owner_of_profile(const std::string& name) {
    static const text::Regex profile("^shelfwise-browser-(([0-9]+)-)?[A-Za-z0-9]+$");
    if (const auto m = profile.search(name)) {
        if (const auto pid = number(m->group(2), 10))
            return {Kind::WITH_PID, *pid};
        return {Kind::LEGACY, 0};
    }
    return {};
}

bool abandoned(const Owner& owner, const fs::path& path) {
    switch (owner.kind) {
    case Kind::NOT_OURS:
        return false;
    case Kind::WITH_PID:
        // Files of the running process may be in use and stay. A process id since given to another
        // program also keeps its leftover.
        return owner.pid != platform::current_process_id() && !platform::process_is_running(owner.pid);
    case Kind::LEGACY:
        break;
    }
    std::error_code ec;
    const auto changed = fs::last_write_time(path, ec);
    // When the time cannot be read, the entry counts as not abandoned.
    return !ec && fs::file_time_type::clock::now() - changed > LEGACY_AGE;
}

} // namespace

LeftoversRemoved remove_leftovers(const fs::path& data_folder, const fs::path& temp_given) {
    LeftoversRemoved removed;
    std::error_code ec;
    const fs::path temp_folder = temp_given.empty() ? fs::temp_directory_path(ec) : temp_given;
    ec.clear();
    for (fs::directory_iterator it(data_folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        // is_regular_file follows links, so links are asked about separately. An error left in ec
        // here does not end the loop, because increment sets ec anew.
        if (!it->is_regular_file(ec) || it->is_symlink(ec))
            continue;
        if (abandoned(owner_of_file(platform::path_to_utf8(path.filename())), path) && fs::remove(path, ec))
            ++removed.files;
    }
    ec.clear();
    for (fs::directory_iterator it(temp_folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        if (it->is_symlink(ec) || !it->is_directory(ec))
            continue;
        if (!abandoned(owner_of_profile(platform::path_to_utf8(path.filename())), path))
            continue;
        std::error_code gone;
        fs::remove_all(path, gone); // another user's folder stays
        if (!gone)
            ++removed.profiles;
    }
    if (removed.files || removed.profiles)
        write_debug_log("leftovers of ended runs removed: " + std::to_string(removed.files) + " temporary files, " +
                        std::to_string(removed.profiles) + " browser profile folders");
    return removed;
}

} // namespace shelfwise
