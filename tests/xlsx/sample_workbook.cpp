// SPDX-License-Identifier: GPL-3.0-or-later
#include "sample_workbook.h"

#include <string>

namespace shelfwise::xlsx::testing {

// Builds two workbooks in memory for tests: a small one of three sheets that mixes cell types,
// styles and sheet settings, and a larger one whose history length the caller picks. Rows and
// columns count from 1, so the arrays are read at c - 1. Values and styles are set by separate
// calls, so a cell can have either without the other. References from create_sheet stay in use
// while further sheets are added, which needs them to remain valid.
Workbook sample_workbook() {
    Workbook wb;
    Worksheet& cand = wb.create_sheet("予約候補");
    Worksheet& res = wb.create_sheet("【中央|図書館】予約");
    Worksheet& hist = wb.create_sheet("【中央|図書館】読書履歴");

    // Candidate-like sheet: merged notes, styled headers, widths, hidden columns, heights,
    // validations, conditional format, filter, panes, selection.
    cand.set_value(1, 1, CellValue::text("最新の読書履歴から2か月分です。"));
    cand.merge_cells(parse_range("A1:U1"));
    Style note;
    note.font.bold = true;
    note.font.color = "1F4E78";
    note.fill = Fill{FillPattern::Solid, "D9EAF7", "D9EAF7"};
    note.alignment.wrap_text = true;
    note.alignment.vertical = VerticalAlignment::Center;
    cand.set_style(1, 1, note);
    Style head;
    head.font.bold = true;
    head.font.color = "FFFFFF";
    head.fill = Fill{FillPattern::Solid, "2F75B5", "2F75B5"};
    head.alignment = Alignment{HorizontalAlignment::Center, VerticalAlignment::Center, true};
    for (int c = 1; c <= 21; ++c) {
        cand.set_value(3, c, CellValue::text("見出し" + std::to_string(c)));
        cand.set_style(3, c, head);
    }
    Style data;
    data.borders.bottom = BorderSide{BorderStyle::Thin, "D9E2F3"};
    data.alignment.wrap_text = true;
    data.alignment.vertical = VerticalAlignment::Center;
    // Copied once data is complete, so it keeps the bottom border, wrapping and vertical centring;
    // the changes below leave data as it was.
    Style status = data;
    status.fill = Fill{FillPattern::Solid, "F4CCCC", "F4CCCC"};
    status.font.bold = true;
    status.font.color = "9C0006";
    for (int r = 4; r <= 6; ++r) {
        for (int c = 1; c <= 21; ++c) {
            // All 21 columns are styled, but only six get values below, so each row also has cells
            // with a style alone.
            cand.set_style(r, c, c == 2 ? status : data);
        }
        cand.set_value(r, 1, CellValue::text(r == 4 ? "✓" : ""));
        cand.set_value(r, 2, CellValue::text("未検索"));
        cand.set_value(r, 3, CellValue::text("シリーズ" + std::to_string(r)));
        cand.set_value(r, 6, CellValue::number(r + 1));
        cand.set_value(r, 12, CellValue::number(1));
        cand.set_value(r, 20, CellValue::text("{\"5\": {\"status\": \"予約済\", \"user_id\": \"\"}}"));
    }
    // Nineteen entries for columns 1 to 19; the loop bound must change with the list, or widths[c
    // - 1] reads past its end. Columns 20 and 21 get no width.
    const double widths[] = {5.399, 22, 56, 13.498, 12, 14, 52, 42, 22, 44, 26, 12, 60, 18, 18, 20, 16, 18, 18};
    for (int c = 1; c <= 19; ++c) {
        cand.set_column_width(c, widths[c - 1]);
    }
    for (int c : {17, 18, 19, 20}) {
        cand.set_column_hidden(c, true);
    }
    for (int r = 1; r <= 6; ++r) {
        cand.set_row_height(r, 17.00787401574803);
    }
    cand.default_row_height = 17.00787401574803;
    DataValidation tick;
    tick.type = ValidationType::List;
    tick.ranges = {parse_range("A4:A6")};
    // The inner quotes belong to the formula: a literal list in a validation is written as a
    // quoted string.
    tick.formula1 = "\"✓\"";
    tick.allow_blank = true;
    cand.data_validations.push_back(tick);
    DataValidation count;
    count.type = ValidationType::Whole;
    // Between needs both formulas, here the bounds 1 and 10 as text. L is column 12, which the row
    // loop filled with 1, so the cells satisfy the rule.
    count.op = ValidationOperator::Between;
    count.ranges = {parse_range("L4:L6")};
    count.formula1 = "1";
    count.formula2 = "10";
    count.allow_blank = false;
    count.error_style = ValidationErrorStyle::Stop;
    count.error_title = "予約冊数を確認してください";
    count.error_message = "1から10までの整数を入力してください。";
    cand.data_validations.push_back(count);
    // Runs from header row 3 to the last data row, 6; more data rows in the loop above would mean
    // moving this end and those of both validations.
    cand.auto_filter = parse_range("A3:U6");
    cand.freeze_panes = parse_cell_ref("D4");
    cand.selection = Selection{parse_cell_ref("C5"), {parse_range("C5")}};
    cand.top_left_cell = parse_cell_ref("A3");

    // Reservation-like sheet: red bold summary, plain rows, a focus rule over several cells,
    // a selection of several ranges, landscape page fitted 1 x 1 without the switch.
    Style red;
    red.font.bold = true;
    red.font.color = "FF0000";
    res.set_value(1, 1, CellValue::text("[中央|図書館] 予約2冊 (1枚) (2024/05/10 09:30)"));
    res.set_style(1, 1, red);
    const char* headers[] = {"ログインID", "冊数", "書名", "予約状況", "順位", "取置期限日"};
    for (int c = 1; c <= 6; ++c) {
        res.set_value(2, c, CellValue::text(headers[c - 1]));
    }
    // Text, because a number would lose the three leading zeros.
    res.set_value(3, 1, CellValue::text("0001234567"));
    res.set_value(3, 2, CellValue::number(1));
    res.set_value(3, 3, CellValue::text("テスト本 5"));
    res.set_value(3, 4, CellValue::text("取置中"));
    res.set_value(3, 6, CellValue::text("2024/05/20"));
    res.set_value(4, 2, CellValue::number(2));
    res.set_value(4, 3, CellValue::text("テスト本 6"));
    res.set_value(4, 4, CellValue::text("待ち"));
    res.set_value(4, 5, CellValue::number(3));
    ConditionalFormat focus;
    focus.ranges = {parse_range("C3"), parse_range("C4")};
    // N() of a text is 0 in Excel, so this compares 0 with 0 and is true for both cells; the
    // wording of the text has no effect on the result.
    focus.formula = "N(\"ShelfwiseCandidateFocus\")=0";
    focus.fill = Fill{FillPattern::Solid, "81D41A", "81D41A"};
    focus.stop_if_true = true;
    focus.priority = 1;
    res.conditional_formats.push_back(focus);
    res.selection = Selection{parse_cell_ref("C3"), parse_ranges("C3 C4")};
    res.top_left_cell = parse_cell_ref("A1");
    res.page_setup = PageSetup{Orientation::Landscape, 1, 1, false, PAPER_A4, RowSpan{2, 2}};
    res.merge_cells(parse_range("F10:G11")); // over cells that hold nothing
    res.set_column_width(1, 12.418);
    res.set_column_width(3, 100);

    // History-like sheet: every value type, text-format dates, a formula, the switch on.
    const char* hh[] = {"ログインID", "冊数", "書名", "返却日", "処理日時"};
    for (int c = 1; c <= 5; ++c) {
        hist.set_value(1, c, CellValue::text(hh[c - 1]));
    }
    Style text_format;
    text_format.number_format = "@";
    Style date_format;
    date_format.number_format = "yyyy/mm/dd";
    hist.set_value(2, 1, CellValue::text("0001234567"));
    hist.set_value(2, 2, CellValue::number(1));
    // Leading and trailing blanks survive in the sheet XML only if the text element is marked
    // xml:space="preserve".
    hist.set_value(2, 3, CellValue::text("  前後に空白  "));
    hist.set_value(2, 4, CellValue::text("2024-05-10"));
    hist.set_style(2, 4, text_format);
    hist.set_value(2, 5, CellValue::text("2024-05-01 09:30"));
    hist.set_value(3, 2, CellValue::number(2.5));
    hist.set_value(3, 3, CellValue::text("改行\nあり & <記号> \"引用\""));
    // Midnight, so in Excel's 1900 date system this is the whole serial 45432. The time in column
    // 5 adds a fraction: 45413 + 49530 / 86400, about 45413.5733.
    hist.set_value(3, 4, CellValue::date_time(DateTime{2024, 5, 20, 0, 0, 0, 0}));
    hist.set_style(3, 4, date_format);
    hist.set_value(3, 5, CellValue::date_time(DateTime{2024, 5, 1, 13, 45, 30, 0}));
    Style dt_format;
    dt_format.number_format = "yyyy-mm-dd h:mm:ss";
    hist.set_style(3, 5, dt_format);
    hist.set_value(4, 1, CellValue::boolean(true));
    // The cached result agrees with the cells above: B2 is 1 and B3 is 2.5, giving 3.5. Changing
    // either cell means changing this number.
    hist.set_value(4, 2, CellValue::formula("SUM(B2:B3)", CellValue::number(3.5)));
    hist.set_value(4, 3, CellValue::formula("\"a\"&\"b\"", CellValue::text("ab")));
    hist.set_value(4, 4, CellValue::number(-1234567.125));
    hist.set_value(4, 5, CellValue::number(1e-7));
    // Errors, formulas caching a boolean, an error or nothing.
    hist.set_value(5, 1, CellValue::error("#N/A"));
    hist.set_value(5, 2, CellValue::formula("1>0", CellValue::boolean(true)));
    hist.set_value(5, 3, CellValue::formula("1/0", CellValue::error("#DIV/0!")));
    // No cached result is passed; TODAY() changes daily, so a stored one would go out of date.
    hist.set_value(5, 4, CellValue::formula("TODAY()"));
    Style italic;
    italic.font = Font{"Meiryo", 10, false, true, "C01823"};
    italic.borders = Borders{{BorderStyle::Medium, "000000"},
                             {BorderStyle::Dashed, ""},
                             {BorderStyle::Double, "00FF00"},
                             {BorderStyle::Hair, "0000FF"}};
    italic.alignment.horizontal = HorizontalAlignment::Right;
    italic.alignment.vertical = VerticalAlignment::Top;
    italic.number_format = "0.00";
    hist.set_style(4, 4, italic);
    hist.set_column_width(3, 100);
    hist.set_column_width(5, 18);
    // In the xlsx format a fit count of 0 means as many pages as needed in that direction.
    hist.page_setup = PageSetup{Orientation::Portrait, 1, 0, true, PAPER_A4, RowSpan{1, 2}};
    hist.selection = Selection{parse_cell_ref("A4"), {}};
    hist.top_left_cell = parse_cell_ref("A2");
    hist.set_row_height(2, 30.5);

    wb.set_active_sheet(1);
    return wb;
}

// Keeps the header on row 3 of the first sheet and row 1 of the second, like the small workbook,
// but fills the cells from formulas on r and c, so equal arguments give equal content.
Workbook large_workbook(int history_rows) {
    Workbook wb;
    Worksheet& cand = wb.create_sheet("予約候補");
    Worksheet& hist = wb.create_sheet("【中央図書館】読書履歴");
    Style head;
    head.font.bold = true;
    head.font.color = "FFFFFF";
    head.fill = Fill{FillPattern::Solid, "2F75B5", "2F75B5"};
    Style data;
    data.borders.bottom = BorderSide{BorderStyle::Thin, "D9E2F3"};
    data.alignment.wrap_text = true;
    data.alignment.vertical = VerticalAlignment::Center;
    for (int c = 1; c <= 21; ++c) {
        cand.set_value(3, c, CellValue::text("見出し" + std::to_string(c)));
        cand.set_style(3, c, head);
    }
    for (int r = 4; r < 64; ++r) {
        for (int c = 1; c <= 21; ++c) {
            cand.set_value(r, c, CellValue::text("候補" + std::to_string(r) + "の値" + std::to_string(c)));
            cand.set_style(r, c, data);
        }
        cand.set_row_height(r, 17.00787401574803);
    }
    Style text_format;
    text_format.number_format = "@";
    const char* hh[] = {"ログインID", "冊数", "書名", "返却日", "処理日時"};
    for (int c = 1; c <= 5; ++c) {
        hist.set_value(1, c, CellValue::text(hh[c - 1]));
    }
    // Data starts under the header, so n rows end at row n + 1; a count of 0 or less leaves the
    // header alone.
    for (int r = 2; r <= history_rows + 1; ++r) {
        hist.set_value(r, 1, CellValue::text("00012345" + std::to_string(r % 7)));
        hist.set_value(r, 2, CellValue::number(r % 15 + 1));
        hist.set_value(r, 3, CellValue::text("とても長いシリーズの題名 第" + std::to_string(r % 300) + "巻"));
        // r % 18 is 0 to 17, so the day runs from 10 to 27: two digits without padding and valid
        // in May. Row 17 gives 27, row 18 gives 10.
        hist.set_value(r, 4, CellValue::text("2024-05-" + std::to_string(10 + r % 18)));
        hist.set_style(r, 4, text_format);
        // True for rows 2, 22, 42 and so on; the other rows leave column 5 unset.
        if (r % 20 == 2) {
            hist.set_value(r, 5, CellValue::text("2024-05-01 09:30"));
        }
    }
    hist.set_column_width(3, 100);
    return wb;
}

} // namespace shelfwise::xlsx::testing
