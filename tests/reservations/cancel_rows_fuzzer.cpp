// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target: the cancellation row rules over any JSON the reservation list's page script
// could return, and the plan and pre-press checks over the rows they accept. The rules must accept
// or refuse with a message (std::exception); nothing else may escape, crash or leak.
//
// Input: a JSON document (the script's rows), then optionally a line break and a title that a
// plan is asked for. Inputs that are no JSON are read as the title of a single row, so the fuzzer
// also reaches the text rules with a well-formed list.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include <reservations/reservation_cancellation.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = input.rfind('\n');
    const std::string_view document = cut == std::string_view::npos ? input : input.substr(0, cut);
    const std::string title(cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1));

    nlohmann::json raw = nlohmann::json::parse(document, nullptr, false);
    if (raw.is_discarded()) {
        const std::string text(input);
        raw = nlohmann::json::array({{{"id", "1001"},
                                      {"title", text},
                                      {"text", text + " 予約中"},
                                      {"control", {{"onclick", "yoykCancel('1001')"}, {"disabled", false}}}}});
    }
    for (const bool has_records : {true, false}) {
        std::vector<shelfwise::ReservationRow> rows;
        try {
            rows = shelfwise::rows_from_page_data(raw, has_records);
        } catch (const std::exception&) {
            continue;
        }
        for (const auto& row : rows) {
            (void)shelfwise::is_cancel_call_for(row.action, row.id);
            (void)shelfwise::exact_title(row.text);
        }
        std::vector<shelfwise::CancellationTarget> targets{{"1234567890", title}};
        if (!rows.empty())
            targets.push_back({"1234567890", rows.front().title});
        try {
            const auto plan = shelfwise::select_plan(rows, targets, "1234567890");
            std::set<std::string> cancelled_here;
            for (const auto& entry : plan) {
                try {
                    if (shelfwise::may_press(rows, entry, plan, cancelled_here))
                        cancelled_here.insert(entry.id);
                } catch (const std::exception&) {
                }
            }
        } catch (const std::exception&) {
        }
    }
    return 0;
}
