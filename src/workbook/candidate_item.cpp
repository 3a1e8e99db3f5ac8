// SPDX-License-Identifier: GPL-3.0-or-later
#include "workbook/candidate_item.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <openssl/evp.h>

namespace shelfwise {

namespace {

// Converts a CandidateItem to JSON and back, and derives a short ID for a candidate from its
// series key, volume and row. Reading is lenient: the field helpers turn an absent or unsuitable
// value into a default, or into its JSON text, so one odd field does not cost the rest of the
// item. Writer and reader spell out the same keys separately, so a field added or renamed in one
// must be changed in the other, or it is lost on the way back.
std::string hex_prefix(const unsigned char* bytes, unsigned int length, std::size_t digits) {
    static const char* const HEX = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length && out.size() < digits; ++i) {
        out.push_back(HEX[bytes[i] >> 4]);
        out.push_back(HEX[bytes[i] & 0x0F]);
    }
    // Each byte adds two digits, so an odd count overshoots by one: for 5 digits the loop writes
    // 6, and this cuts the last.
    out.resize(std::min(out.size(), digits));
    return out;
}

std::string text_field(const nlohmann::ordered_json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) {
        return {};
    }
    if (it->is_string()) {
        return it->get<std::string>();
    }
    // Other types keep their JSON text, so a keyword stored as the number 12 reads as "12".
    return it->dump();
}

// A whole number given as a number or as text of one; anything else reads as 0.
int whole_number_field(const nlohmann::ordered_json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end()) {
        return 0;
    }
    if (it->is_number_integer()) {
        const auto v = it->get<long long>();
        // Checked before narrowing: 2147483648 reads as 0 instead of wrapping to a negative
        // number.
        if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
            return 0;
        }
        return static_cast<int>(v);
    }
    if (it->is_number_float()) {
        const double v = it->get<double>();
        // 3.0 reads as 3 and 3.5 as 0. The bound lies a little inside the range of int, so the
        // cast cannot overflow; infinity and NaN are turned away first.
        if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 2.0e9) {
            return static_cast<int>(v);
        }
        return 0;
    }
    if (it->is_string()) {
        std::string s = it->get<std::string>();
        const auto first = s.find_first_not_of(" \t\r\n");
        if (first == std::string::npos) {
            return 0;
        }
        s = s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
        const char* begin = s.data();
        // from_chars accepts a leading minus but not a plus, so the plus is stepped over.
        if (!s.empty() && s.front() == '+') {
            ++begin;
        }
        int value = 0;
        const auto [end, ec] = std::from_chars(begin, s.data() + s.size(), value);
        // The whole text must be used up: "12" gives 12, but "12a" gives 0, not 12. A number too
        // large for int sets ec and also gives 0.
        if (ec != std::errc() || end != s.data() + s.size()) {
            return 0;
        }
        return value;
    }
    return 0;
}

bool bool_field(const nlohmann::ordered_json& j, const char* key) {
    auto it = j.find(key);
    // Only a JSON true counts; the number 1 and the text "true" read as false.
    return it != j.end() && it->is_boolean() && it->get<bool>();
}

} // namespace

std::string make_candidate_id(std::string_view series_key, int target_volume, int row) {
    std::string source;
    // Room for two separators and two ints of up to 11 characters each, sign included.
    source.reserve(series_key.size() + 24);
    source.append(series_key);
    // The separators keep the numbers apart: volume 1 with row 23 and volume 12 with row 3 would
    // otherwise both end in 123. Any change to this text changes every ID, and so does moving a
    // candidate to another row.
    source.push_back('|');
    source += std::to_string(target_volume);
    source.push_back('|');
    source += std::to_string(row);

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // If hashing fails the ID is empty, so callers must not take an empty ID as identifying a
    // candidate.
    if (EVP_Digest(source.data(), source.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        return {};
    }
    return hex_prefix(digest, length, 12);
}

nlohmann::ordered_json candidate_item_to_json(const CandidateItem& item) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["row"] = item.row;
    j["series_key"] = item.series_key;
    j["series_name"] = item.series_name;
    j["volume_in_series"] = item.volume_in_series;
    j["edition_label"] = item.edition_label;
    j["reference_title"] = item.reference_title;
    j["target_volume"] = item.target_volume;
    j["status"] = item.status;
    j["keyword1"] = item.keyword1;
    j["keyword2"] = item.keyword2;
    j["volume_filter"] = item.volume_filter;
    j["order_group"] = item.order_group;
    j["order_group_size"] = item.order_group_size;
    j["preferred_user"] = item.preferred_user;
    j["candidate_id"] = item.candidate_id;
    j["expected_series"] = item.expected_series;
    j["expected_author"] = item.expected_author;
    j["expected_publisher"] = item.expected_publisher;
    // The key is written only when set, so that the reader can tell no wanted book from one whose
    // texts are empty.
    if (item.wanted) {
        j["wanted"] = {{"title", item.wanted->title},
                       {"author", item.wanted->author},
                       {"isbn13", item.wanted->isbn13},
                       {"listed_title", item.wanted->listed_title}};
    }
    return j;
}

CandidateItem candidate_item_from_json(const nlohmann::ordered_json& j) {
    CandidateItem item;
    if (!j.is_object()) {
        return item;
    }
    item.row = whole_number_field(j, "row");
    item.series_key = text_field(j, "series_key");
    item.series_name = text_field(j, "series_name");
    item.volume_in_series = bool_field(j, "volume_in_series");
    item.edition_label = text_field(j, "edition_label");
    item.reference_title = text_field(j, "reference_title");
    item.target_volume = whole_number_field(j, "target_volume");
    item.status = text_field(j, "status");
    item.keyword1 = text_field(j, "keyword1");
    item.keyword2 = text_field(j, "keyword2");
    item.volume_filter = text_field(j, "volume_filter");
    item.order_group = text_field(j, "order_group");
    item.order_group_size = whole_number_field(j, "order_group_size");
    item.preferred_user = text_field(j, "preferred_user");
    // Taken as stored, not recomputed, so it stays the same even if the row or volume beside it
    // was edited.
    item.candidate_id = text_field(j, "candidate_id");
    item.expected_series = text_field(j, "expected_series");
    item.expected_author = text_field(j, "expected_author");
    item.expected_publisher = text_field(j, "expected_publisher");
    // An empty object still sets wanted, with four empty texts; null or any other type leaves it
    // unset.
    if (const auto it = j.find("wanted"); it != j.end() && it->is_object()) {
        item.wanted = CandidateItem::Wanted{text_field(*it, "title"),
                                            text_field(*it, "author"),
                                            text_field(*it, "isbn13"),
                                            text_field(*it, "listed_title")};
    }
    return item;
}

} // namespace shelfwise
