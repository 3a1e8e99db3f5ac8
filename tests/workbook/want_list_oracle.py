# SPDX-License-Identifier: GPL-3.0-or-later
"""The want-list sheet as a family edits it, read and written with openpyxl.

usage: want_list_oracle.py MODE PATH SHEET
  edit PATH SHEET    fill in rows the way a family does: an extra column, fills, fonts, widths,
                     a formula, a data validation; saves the file in place
  check PATH SHEET   after the program wrote its outcomes: everything of `edit` is still there,
                     and the program's cells hold the outcomes the test expects
Exits 1 and prints every failed check.
"""

import sys

import openpyxl
from openpyxl.styles import Font, PatternFill
from openpyxl.worksheet.datavalidation import DataValidation

from oracle_checks import check, failures, rgb


def edit(path, title):
    wb = openpyxl.load_workbook(path)
    ws = wb[title]
    ws["G1"] = "メモ"
    ws["G1"].font = Font(bold=True, color="C00000")
    ws["A2"] = "灯台守の手記 上"
    ws["B2"] = "小島 汐"
    ws["G2"] = "誕生日に"
    ws["A2"].fill = PatternFill("solid", fgColor="FFF2CC")
    ws["A3"] = '="霧笛"&"の夜"'
    ws["G3"] = "=LEN(A2)"
    ws["A4"] = "潮騒の記憶"
    ws["A4"].font = Font(italic=True, color="1F4E79")
    ws.column_dimensions["A"].width = 52
    ws.column_dimensions["G"].width = 30
    ws.row_dimensions[2].height = 28
    dv = DataValidation(type="list", formula1='"0011,0028"', allow_blank=True)
    ws.add_data_validation(dv)
    dv.add("D2:D50")
    ws.freeze_panes = "A2"
    wb.save(path)


def check_after(path, title):
    wb = openpyxl.load_workbook(path)
    ws = wb[title]
    check(ws["G1"].value == "メモ", "G1 heading kept")
    check(bool(ws["G1"].font.b) and rgb(ws["G1"].font.color) == "C00000", "G1 font kept")
    check(ws["G2"].value == "誕生日に", "G2 note kept")
    check(ws["A2"].fill.fill_type == "solid" and rgb(ws["A2"].fill.fgColor) == "FFF2CC", "A2 fill kept")
    check(ws["A3"].value == '="霧笛"&"の夜"', "A3 formula kept: %r" % ws["A3"].value)
    check(ws["G3"].value == "=LEN(A2)", "G3 formula kept: %r" % ws["G3"].value)
    check(bool(ws["A4"].font.i) and rgb(ws["A4"].font.color) == "1F4E79", "A4 font kept")
    check(abs((ws.column_dimensions["A"].width or 0) - 52) < 0.01, "column A width kept")
    check(abs((ws.column_dimensions["G"].width or 0) - 30) < 0.01, "column G width kept")
    check(abs((ws.row_dimensions[2].height or 0) - 28) < 0.01, "row 2 height kept")
    ranges = [str(r) for dv in ws.data_validations.dataValidation for r in dv.sqref.ranges]
    check("D2:D50" in ranges, "data validation kept: %r" % ranges)
    check(ws.freeze_panes == "A2", "frozen header kept: %r" % ws.freeze_panes)
    check(ws["E2"].value == "予約済", "E2 outcome: %r" % ws["E2"].value)
    check(isinstance(ws["F2"].value, str) and len(ws["F2"].value) >= 16, "F2 time: %r" % ws["F2"].value)
    check(ws["E4"].value == "所蔵なし", "E4 outcome: %r" % ws["E4"].value)
    check(ws["E3"].value is None, "E3 untouched: %r" % ws["E3"].value)
    check([c.value for c in ws[1]][:6] == ["書名", "著者", "ISBN", "カード", "状態", "更新日時"], "header row")


def main():
    mode, path, title = sys.argv[1], sys.argv[2], sys.argv[3]
    if mode == "edit":
        edit(path, title)
    else:
        check_after(path, title)
    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
