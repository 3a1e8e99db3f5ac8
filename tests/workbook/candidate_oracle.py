# SPDX-License-Identifier: GPL-3.0-or-later
"""Independent check of the candidate sheet, read back with openpyxl.

usage: candidate_oracle.py PATH LIBRARY ROWS FOCUS_TITLE
  ROWS         the number of data rows expected
  FOCUS_TITLE  the series whose titles are highlighted on the loan and reservation sheets
Exits 1 and prints every failed check.
"""

import sys

import openpyxl
import openpyxl.utils

from oracle_checks import check, failures, rgb

HEIGHT = 17.00787401574803
HEADERS = ["予約する", "状態", "シリーズ名", "版・叢書", "最終確認巻", "次に予約する巻", "現在の予約状況",
           "現在借りている本", "最近履歴", "検索ワード1", "検索ワード2", "予約冊数", "図書館結果タイトル",
           "予約ユーザー指定", "実行ユーザー", "最終処理日時", "巻しぼり込み接頭辞", "シリーズキー", "基準タイトル",
           "巻別予約結果", "候補区分"]
WIDTHS = {"A": 5.399, "B": 22, "C": 56, "D": 13.498, "E": 12, "F": 14, "G": 52, "H": 42, "I": 22, "J": 44,
          "K": 26, "L": 12, "M": 60, "N": 18, "O": 18, "P": 20, "Q": 16, "R": 18, "S": 18}


def column_dimension(ws, letter):
    index = openpyxl.utils.column_index_from_string(letter)
    for dim in ws.column_dimensions.values():
        if dim.min is not None and dim.min <= index <= dim.max:
            return dim
    return None


def focus_rules(ws):
    found = []
    for cf in ws.conditional_formatting:
        for rule in cf.rules:
            if any("ShelfwiseCandidateFocus" in f for f in rule.formula):
                found.append((str(cf.sqref), rule))
    return found


def main():
    path, library, rows, focus = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    wb = openpyxl.load_workbook(path)
    check(wb.sheetnames[0] == "予約候補", "candidate sheet first: %r" % wb.sheetnames)
    ws = wb["予約候補"]
    last = 3 + rows
    check(ws.max_row == last, "max_row %r, wanted %r" % (ws.max_row, last))
    merged = sorted(str(r) for r in ws.merged_cells.ranges)
    check(merged == ["A1:U1", "A2:U2"], "merged %r" % merged)
    check(str(ws["A1"].value).startswith("最新の読書履歴から"), "note 1 %r" % ws["A1"].value)
    check(bool(ws["A1"].font.b) and rgb(ws["A1"].font.color) == "1F4E78", "note 1 font")
    check(ws["A1"].fill.fill_type == "solid" and rgb(ws["A1"].fill.fgColor) == "D9EAF7", "note 1 fill")
    check(rgb(ws["A2"].font.color) == "666666" and ws["A2"].alignment.wrap_text, "note 2 style")
    headers = [ws.cell(3, c).value for c in range(1, 22)]
    check(headers == HEADERS, "headers %r" % headers)
    h = ws["B3"]
    check(bool(h.font.b) and rgb(h.font.color) == "FFFFFF" and rgb(h.fill.fgColor) == "2F75B5", "header style")
    check(h.alignment.horizontal == "center" and h.alignment.vertical == "center", "header alignment")
    for letter, wanted in WIDTHS.items():
        dim = column_dimension(ws, letter)
        check(dim is not None and abs(dim.width - wanted) < 1e-9, "width %s %r wanted %r" % (
            letter, dim.width if dim else None, wanted))
    for letter in "QRST":
        dim = column_dimension(ws, letter)
        check(dim is not None and dim.hidden, "column %s hidden" % letter)
    for letter in "ABCU":
        dim = column_dimension(ws, letter)
        check(dim is None or not dim.hidden, "column %s shown" % letter)
    check(abs(ws.sheet_format.defaultRowHeight - HEIGHT) < 1e-9, "default row height %r" % ws.sheet_format.defaultRowHeight)
    for r in range(1, last + 1):
        height = ws.row_dimensions[r].height
        check(height is not None and abs(height - HEIGHT) < 1e-9, "row %d height %r" % (r, height))
    check(ws.freeze_panes == "D4", "panes %r" % ws.freeze_panes)
    check(ws.auto_filter.ref == "A3:U%d" % last, "auto filter %r" % ws.auto_filter.ref)

    validations = {str(dv.sqref): dv for dv in ws.data_validations.dataValidation}
    tick = validations.get("A4:A%d" % last)
    check(tick is not None and tick.type == "list" and tick.formula1 == '"✓"' and tick.allow_blank,
          "tick validation %r" % list(validations))
    count = validations.get("L4:L%d" % last)
    check(count is not None and count.type == "whole" and count.operator in (None, "between")
          and count.formula1 == "1" and count.formula2 == "10" and not count.allow_blank
          and count.errorStyle in (None, "stop") and count.error == "1から10までの整数を入力してください。"
          and count.errorTitle == "予約冊数を確認してください", "count validation")

    for r in range(4, last + 1):
        for c in range(1, 22):
            cell = ws.cell(r, c)
            border = cell.border.bottom
            if border.style != "thin" or rgb(border.color) != "D9E2F3" or not cell.alignment.wrap_text \
                    or cell.alignment.vertical != "center":
                check(False, "data cell %s style" % cell.coordinate)
                break
        status = ws.cell(r, 2).value or ""
        fill = rgb(ws.cell(r, 2).fill.fgColor) if ws.cell(r, 2).fill.fill_type == "solid" else None
        if "予約待ち" in status:
            check(fill == "E2F0D9", "row %d waiting fill %r" % (r, fill))
        if status == "検索語要確認":
            check(fill == "FFF2CC", "row %d keyword fill %r" % (r, fill))
        if status == "未検索":
            check(fill is None, "row %d plain status %r" % (r, fill))

    for suffix, column in (("予約", "C"), ("近日返却分", "B")):
        sheet = wb["【%s】%s" % (library, suffix)]
        rules = focus_rules(sheet)
        check(len(rules) == 1, "%s: one focus rule, found %d" % (suffix, len(rules)))
        for sqref, rule in rules:
            check(rule.formula == ['N("ShelfwiseCandidateFocus")=0'], "%s formula %r" % (suffix, rule.formula))
            check(rule.stopIfTrue, "%s stop if true" % suffix)
            check(rule.priority == 1, "%s priority %r" % (suffix, rule.priority))
            fill = rule.dxf.fill if rule.dxf else None
            colours = {rgb(fill.fgColor), rgb(fill.bgColor)} if fill else set()
            check("81D41A" in colours, "%s fill %r" % (suffix, colours))
            for ref in sqref.split():
                value = str(sheet[ref].value)
                check(value.startswith(focus), "%s highlighted %s %r" % (suffix, ref, value))
                check(ref.startswith(column), "%s column %s" % (suffix, ref))

    if failures:
        print("\n".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
