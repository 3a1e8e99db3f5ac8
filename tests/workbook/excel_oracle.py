# SPDX-License-Identifier: GPL-3.0-or-later
"""Independent check of workbooks written by ExcelManager, read back with openpyxl.

usage: excel_oracle.py MODE PATH [ARGS...]
  new PATH LIBRARY                 a freshly created library file
  update PATH LIBRARY TODAY TOMORROW HISTORY_ROWS
                                   after the fetch scenario of the oracle test
  extension PATH LIBRARY           after recording extension results
Exits 1 and prints every failed check.
"""

import sys
import unicodedata

import openpyxl
import openpyxl.utils

from oracle_checks import check, failures, rgb


def solid(cell, colour):
    return cell.fill.fill_type == "solid" and rgb(cell.fill.fgColor) == colour


def red_bold(cell):
    return bool(cell.font.b) and rgb(cell.font.color) == "FF0000"


def width(ws, letter):
    # Neighbouring columns of equal width may share one <col min max> entry.
    index = openpyxl.utils.column_index_from_string(letter)
    for dim in ws.column_dimensions.values():
        if dim.min is not None and dim.max is not None and dim.min <= index <= dim.max:
            return dim.width
    return None


def page(ws, orientation, title_rows):
    # A4, one page wide and as many down as needed, the header row on every page.
    ps = ws.page_setup
    check(ps.paperSize in (9, "9"), f"{ws.title}: paper {ps.paperSize}")
    check(ps.orientation == orientation, f"{ws.title}: orientation {ps.orientation} != {orientation}")
    check(ps.fitToWidth in (1, "1"), f"{ws.title}: fitToWidth {ps.fitToWidth}")
    check(str(ps.fitToHeight) == "0", f"{ws.title}: fitToHeight {ps.fitToHeight}")
    pr = ws.sheet_properties.pageSetUpPr
    check(pr is not None and pr.fitToPage, f"{ws.title}: fit-to-page switch not set")
    check(ws.print_title_rows == title_rows, f"{ws.title}: print titles {ws.print_title_rows} != {title_rows}")


def title_width(ws, letter, first_row):
    # The widest title in display cells (East Asian wide and full-width characters count two),
    # two more for room, within 20 and 60.
    col = openpyxl.utils.column_index_from_string(letter)
    widest = 0
    for r in range(first_row, ws.max_row + 1):
        text = str(ws.cell(r, col).value or "")
        widest = max(widest, sum(2 if unicodedata.east_asian_width(ch) in "WF" else 1 for ch in text))
    return min(max(widest + 2, 20), 60)


def headers(ws, row, expected):
    got = [ws.cell(row, c + 1).value for c in range(len(expected))]
    check(got == expected, f"{ws.title}: row {row} headers {got!r}")


def new_file(path, library):
    wb = openpyxl.load_workbook(path)
    n = library
    check(wb.sheetnames == [f"【{n}】予約", f"【{n}】近日返却分", f"【{n}】読書履歴"], f"sheets {wb.sheetnames}")
    res, loans, hist = (wb[t] for t in wb.sheetnames)
    headers(res, 1, ["ログインID", "冊数", "書名", "予約状況", "順位", "取置期限日"])
    headers(loans, 1, [" ログインID", "冊数", "書名", "返却日"])
    headers(hist, 1, ["ログインID", "冊数", "書名", "返却日", "処理日時"])
    for ws, expected in (
        (res, {"A": 12.418, "B": 8, "C": 100, "D": 10, "E": 5, "F": 12}),
        (loans, {"A": 13, "B": 100, "C": 13}),
        (hist, {"A": 13, "B": 8, "C": 100, "D": 13, "E": 18}),
    ):
        for letter, w in expected.items():
            check(width(ws, letter) == w, f"{ws.title}: width {letter} {width(ws, letter)} != {w}")
    # Empty sheets are wider than an upright page: their title columns keep the width they were made with.
    page(res, "landscape", "$1:$1")
    page(loans, "landscape", "$1:$1")
    page(hist, "landscape", "$1:$1")


def update(path, library, today, tomorrow, history_rows):
    wb = openpyxl.load_workbook(path)
    res = wb[f"【{library}】予約"]
    loans = wb[f"【{library}】近日返却分"]
    hist = wb[f"【{library}】読書履歴"]

    # Loans: summary, header, today's and tomorrow's rows marked.
    check(str(loans["A1"].value).startswith(f"[{library}] 合計3冊 (2枚) ("), f"loan A1 {loans['A1'].value!r}")
    check(red_bold(loans["A1"]), "loan A1 not red bold")
    headers(loans, 2, ["ログインID", "書名", "返却日"])
    rows = {loans.cell(r, 3).value: r for r in range(3, loans.max_row + 1)}
    check(set(rows) == {today, tomorrow, "2099/1/1"}, f"loan dates {sorted(rows)}")
    for date, colour in ((today, "FFE5CC"), (tomorrow, "CCE5FF")):
        r = rows.get(date)
        if r is None:
            continue
        for c in (1, 2, 3):
            check(solid(loans.cell(r, c), colour), f"loan row {r} col {c} fill not {colour}")
        check(red_bold(loans.cell(r, 2)) and red_bold(loans.cell(r, 3)), f"loan row {r} not red bold")
        check(not loans.cell(r, 1).font.b, f"loan row {r} card bold")
    plain = rows.get("2099/1/1")
    if plain:
        check(loans.cell(plain, 2).fill.fill_type is None, "plain loan row filled")
        check(not loans.cell(plain, 2).font.b, "plain loan row bold")

    # Reservations: summary with held count, header, held row in red bold, width of column A.
    check(str(res["A1"].value).startswith(f"[{library}] 予約2冊 (1枚) ("), f"reservation A1 {res['A1'].value!r}")
    check(res["D1"].value == "取置1冊", f"reservation D1 {res['D1'].value!r}")
    check(red_bold(res["A1"]) and red_bold(res["D1"]), "reservation summary not red bold")
    headers(res, 2, ["ログインID", "冊数", "書名", "予約状況", "順位", "取置期限日"])
    held = [r for r in range(3, res.max_row + 1) if "取置" in str(res.cell(r, 4).value)]
    check(len(held) == 1, f"held rows {held}")
    for r in held:
        for c in (3, 4, 6):
            check(red_bold(res.cell(r, c)), f"held row {r} col {c} not red bold")
    check(width(res, "A") == 12.418, f"reservation width A {width(res, 'A')}")
    wanted = title_width(res, "C", 3)
    check(width(res, "C") == wanted, f"reservation width C {width(res, 'C')} != {wanted}")
    page(res, "portrait" if 12.418 + 8 + wanted + 10 + 5 + 12 <= 90 else "landscape", "$2:$2")
    wanted = title_width(loans, "B", 3)
    check(width(loans, "B") == wanted, f"loan width B {width(loans, 'B')} != {wanted}")
    page(loans, "portrait", "$2:$2")

    # History: header kept, dates as text in yyyy-mm-dd with the text format, newest block shown.
    headers(hist, 1, ["ログインID", "冊数", "書名", "返却日", "処理日時"])
    wanted = title_width(hist, "C", 2)
    check(width(hist, "C") == wanted, f"history width C {width(hist, 'C')} != {wanted}")
    page(hist, "portrait" if 13 + 8 + wanted + 13 + 18 <= 90 else "landscape", "$1:$1")
    check(hist.max_row == history_rows, f"history rows {hist.max_row} != {history_rows}")
    for r in range(2, hist.max_row + 1):
        cell = hist.cell(r, 4)
        check(cell.data_type == "s", f"history D{r} type {cell.data_type}")
        check(cell.number_format == "@", f"history D{r} format {cell.number_format}")
        v = str(cell.value)
        check(len(v) == 10 and v[4] == "-" and v[7] == "-", f"history D{r} value {v!r}")
    last = hist.max_row
    view = hist.sheet_view
    check(view.selection[0].activeCell == f"A{last}", f"history active cell {view.selection[0].activeCell}")
    check(view.selection[0].sqref == f"A{last}", f"history selection {view.selection[0].sqref}")
    check(view.topLeftCell == f"A{last}", f"history top-left {view.topLeftCell}")
    firsts = [r for r in range(2, last + 1) if hist.cell(r, 5).value]
    check(len(firsts) == 2, f"history block starts {firsts}")


def extension(path, library):
    wb = openpyxl.load_workbook(path)
    loans = wb[f"【{library}】近日返却分"]
    headers(loans, 2, ["ログインID", "書名", "返却日", "延長結果", "延長処理日時", "延長メモ"])
    for c, letter in ((4, "D"), (5, "E"), (6, "F")):
        h = loans.cell(2, c)
        check(bool(h.font.b) and rgb(h.font.color) == "FFFFFF", f"extension header {letter} font")
        check(solid(h, "2F75B5"), f"extension header {letter} fill")
        check(width(loans, letter) == 20, f"extension width {letter} {width(loans, letter)}")
    fills = {}
    for r in range(3, loans.max_row + 1):
        status = loans.cell(r, 4).value
        if status:
            fills[status] = rgb(loans.cell(r, 4).fill.fgColor)
            if status == "延長完了":
                check(loans.cell(r, 3).value == "2099/01/15", f"new due date {loans.cell(r, 3).value!r}")
    check(fills == {"延長完了": "C6EFCE", "延長不可": "E5E7EB", "延長失敗": "FCE4D6"}, f"status fills {fills}")


def main():
    mode, path = sys.argv[1], sys.argv[2]
    if mode == "new":
        new_file(path, sys.argv[3])
    elif mode == "update":
        update(path, sys.argv[3], sys.argv[4], sys.argv[5], int(sys.argv[6]))
    elif mode == "extension":
        extension(path, sys.argv[3])
    else:
        failures.append(f"unknown mode {mode}")
    for f in failures:
        print("FAIL:", f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
