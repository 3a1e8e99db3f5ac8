// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The loan extensions asked of the sites, kept in an owner-only file of the data folder so that a
// scheduled run never asks a site twice in one day for the same loan, nor again within a day
// after the site refused it. A loan is written down before its press and its outcome after it: a
// run that stops in between still counts as having asked. Card numbers are kept as digests only.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace shelfwise::extension_attempts {

inline constexpr const char* FILE_NAME = "extension_attempts.json";
inline constexpr std::size_t MAX_FILE_BYTES = 1024 * 1024;

enum class Outcome { ASKED, EXTENDED, REFUSED };

struct Attempt {
    std::string library;
    std::string card_key; // digest of the card number
    std::string title;
    std::chrono::system_clock::time_point at;
    Outcome outcome = Outcome::ASKED;
};

class Store {
public:
    static std::filesystem::path default_path();
    // The file's attempts; none when there is no file. Throws AppError (with the Japanese reason)
    // when the file exists but cannot be read: without it a loan might be asked for twice.
    static Store load(const std::filesystem::path& path);
    // Writes the attempts of the last three days atomically, owner-only.
    void save(const std::filesystem::path& path) const;

    // Why the loan is not to be asked for now; nullopt when it may be.
    std::optional<std::string> why_not(const std::string& library,
                                       const std::string& card,
                                       const std::string& title,
                                       std::chrono::system_clock::time_point now) const;
    // Records an attempt, or sets the outcome of today's attempt on the loan.
    void record(const std::string& library,
                const std::string& card,
                const std::string& title,
                Outcome outcome,
                std::chrono::system_clock::time_point now);
    // Takes back today's attempt on a loan that was in the end not pressed (no control, no sign-in).
    void forget(const std::string& library,
                const std::string& card,
                const std::string& title,
                std::chrono::system_clock::time_point now);

    const std::vector<Attempt>& attempts() const { return attempts_; }

private:
    Attempt* today_of(const std::string& library,
                      const std::string& card,
                      const std::string& title,
                      std::chrono::system_clock::time_point now);
    std::vector<Attempt> attempts_;
};

// The digest a card is kept under.
std::string card_key(const std::string& card);

} // namespace shelfwise::extension_attempts
