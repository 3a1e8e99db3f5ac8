// SPDX-License-Identifier: GPL-3.0-or-later
// The fingerprint of a sheet's rows (package_source.h).

#include "xlsx/package_source.h"

#include <bit>
#include <cstring>
#include <optional>
#include <unordered_map>

namespace shelfwise::xlsx::detail {

namespace {

// A 128-bit digest of a sequence of words and texts: two lanes, each word multiplied in and
// rotated, the lanes mixed into each other at the end. Made for telling content that changed from
// content that did not, not against anyone who crafts collisions.
class Digest {
public:
    void word(std::uint64_t w) {
        a_ = std::rotl(a_ ^ (w * 0x87C37B91114253D5ull), 31) * 0x9E3779B97F4A7C15ull;
        b_ = (std::rotl(b_ + (w ^ 0x4CF5AD432745937Full), 27) ^ a_) * 0xC2B2AE3D27D4EB4Full;
        ++count_;
    }
    void number(double v) { word(std::bit_cast<std::uint64_t>(v)); }
    void text(std::string_view s) {
        word(s.size());
        std::size_t i = 0;
        for (; i + 8 <= s.size(); i += 8) {
            std::uint64_t w = 0;
            std::memcpy(&w, s.data() + i, 8);
            word(w);
        }
        std::uint64_t tail = 0;
        if (i < s.size()) {
            std::memcpy(&tail, s.data() + i, s.size() - i);
        }
        word(tail);
    }
    void finish(std::uint64_t out[2]) const {
        out[0] = mix(a_ ^ count_ ^ std::rotl(b_, 17));
        out[1] = mix(b_ + mix(a_));
    }

private:
    static std::uint64_t mix(std::uint64_t h) {
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 33;
        h *= 0xC4CEB9FE1A85EC53ull;
        h ^= h >> 33;
        return h;
    }
    std::uint64_t a_ = 0x243F6A8885A308D3ull;
    std::uint64_t b_ = 0x13198A2E03707344ull;
    std::uint64_t count_ = 0;
};

void add_value(Digest& d, const CellValue& v) {
    d.word(static_cast<std::uint64_t>(v.type()));
    switch (v.type()) {
    case CellType::Empty:
        break;
    case CellType::Text:
        d.text(v.as_text());
        break;
    case CellType::Error:
        d.text(v.error_code());
        break;
    case CellType::Number:
        d.number(v.as_number());
        break;
    case CellType::Boolean:
        d.word(v.as_boolean() ? 1 : 0);
        break;
    case CellType::DateTime: {
        const DateTime& t = v.as_date_time();
        for (int part : {t.year, t.month, t.day, t.hour, t.minute, t.second, t.microsecond}) {
            d.word(static_cast<std::uint64_t>(static_cast<std::int64_t>(part)));
        }
        break;
    }
    case CellType::Formula:
        d.text(v.formula_text());
        add_value(d, v.cached());
        break;
    }
}

// The rows as operator== compares them: trailing rows without cells or heights do not count;
// cells by column, value and style by value (style_number gives a style's number, nullopt for one
// that cannot match).
template <typename StyleNumber>
std::optional<RowsFingerprint> digest_rows(const Worksheet& sheet, StyleNumber&& style_number) {
    const std::vector<Row>& rows = sheet.rows();
    std::size_t used = rows.size();
    while (used > 0 && rows[used - 1].cells.empty() && !rows[used - 1].height) {
        --used;
    }
    Digest d;
    d.word(used);
    constexpr std::size_t RECENT = 8;
    struct Known {
        const Style* style = nullptr;
        std::uint64_t number = 0;
    };
    Known recent[RECENT];
    std::size_t next_slot = 0;
    for (std::size_t i = 0; i < used; ++i) {
        const Row& row = rows[i];
        d.word(row.height ? 1 : 0);
        if (row.height) {
            d.number(*row.height);
        }
        d.word(row.cells.size());
        for (const Cell& cell : row.cells) {
            d.word(static_cast<std::uint64_t>(cell.col));
            add_value(d, cell.value);
            // Cells share a few style objects: the numbers of the last few are kept by address, the
            // others looked up by value.
            const Style& style = cell.style_or_default();
            std::size_t hit = 0;
            while (hit < RECENT && recent[hit].style != &style) {
                ++hit;
            }
            if (hit == RECENT) {
                const std::optional<std::uint64_t> number = style_number(style);
                if (!number) {
                    return std::nullopt;
                }
                hit = next_slot;
                next_slot = (next_slot + 1) % RECENT;
                recent[hit] = {&style, *number};
            }
            d.word(recent[hit].number);
        }
    }
    RowsFingerprint out;
    d.finish(out.digest);
    return out;
}

} // namespace

RowsFingerprint fingerprint_rows(const Worksheet& sheet) {
    std::unordered_map<Style, std::uint64_t, StyleHash> numbers;
    std::vector<Style> styles;
    RowsFingerprint out = *digest_rows(sheet, [&](const Style& style) -> std::optional<std::uint64_t> {
        auto [it, added] = numbers.try_emplace(style, styles.size());
        if (added) {
            styles.push_back(style);
        }
        return it->second;
    });
    out.styles = std::move(styles);
    return out;
}

bool rows_match(const Worksheet& sheet, const RowsFingerprint& fingerprint) {
    std::unordered_map<Style, std::uint64_t, StyleHash> numbers;
    for (std::size_t i = 0; i < fingerprint.styles.size(); ++i) {
        numbers.emplace(fingerprint.styles[i], i);
    }
    const std::optional<RowsFingerprint> now =
        digest_rows(sheet, [&](const Style& style) -> std::optional<std::uint64_t> {
            auto it = numbers.find(style);
            return it == numbers.end() ? std::nullopt : std::optional<std::uint64_t>(it->second);
        });
    return now && now->digest[0] == fingerprint.digest[0] && now->digest[1] == fingerprint.digest[1];
}

} // namespace shelfwise::xlsx::detail
