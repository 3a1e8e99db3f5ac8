// SPDX-License-Identifier: GPL-3.0-or-later
#include "xlsx/package_source.h"

#include <algorithm>
#include <set>

#include <xlsx/reader_xml.h>
#include <xlsx/xlsx.h>
#include <xlsx/zip_archive.h>

namespace shelfwise::xlsx::detail {

// Walks a package's relationships breadth first from the start parts, using the .rels name derived
// from each part's path to find the next targets, and collects what exists while noting what does
// not.
std::string rels_part_of(std::string_view part) {
    const auto slash = part.rfind('/');
    if (slash == std::string_view::npos) {
        return "_rels/" + std::string(part) + ".rels";
    }
    return std::string(part.substr(0, slash + 1)) + "_rels/" + std::string(part.substr(slash + 1)) + ".rels";
}

std::vector<std::string>
related_parts(const ZipArchive& zip, const std::vector<std::string>& starts, std::vector<std::string>& missing) {
    std::vector<std::string> found;
    // Seeded with the start parts, so a link back to one neither lists it in the result nor walks
    // it again.
    std::set<std::string> seen(starts.begin(), starts.end());
    std::vector<std::string> queue = starts;
    for (std::size_t next = 0; next < queue.size(); ++next) {
        // A copy, since the push_back below may reallocate queue while part is still in use.
        const std::string part = queue[next];
        const std::string rels = rels_part_of(part);
        if (!zip.contains(rels)) {
            continue;
        }
        if (seen.insert(rels).second) {
            found.push_back(rels);
        }
        std::vector<std::pair<std::string, Relationship>> targets;
        try {
            for (auto& entry : read_relationships(zip, part)) {
                targets.emplace_back(entry.first, std::move(entry.second));
            }
        } catch (const XlsxError& e) {
            // The .rels part itself stays in found; only its targets are lost, and the walk goes
            // on.
            missing.push_back(rels + " cannot be read (" + e.what() + ")");
            continue;
        }
        // Sorting by id fixes the result order; ids compare as text, so "rId10" comes before
        // "rId2".
        std::sort(targets.begin(), targets.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [id, rel] : targets) {
            if (rel.target.empty() || rel.target.front() == '#') {
                continue;
            }
            if (!zip.contains(rel.target)) {
                // Not deduplicated: two parts referring to one absent target give two entries.
                missing.push_back(part + " refers to the missing part " + rel.target);
                continue;
            }
            if (seen.insert(rel.target).second) {
                found.push_back(rel.target);
                queue.push_back(rel.target);
            }
        }
    }
    return found;
}

} // namespace shelfwise::xlsx::detail
