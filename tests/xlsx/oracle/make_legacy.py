# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes workbooks with openpyxl shaped like files of older versions of the program, and one
that a user edited, for our reader to read."""
import datetime
import sys

import openpyxl
from openpyxl.styles import Font, PatternFill


def legacy(path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "読書履歴"  # bare sheet names of the one-library version
    ws.append(["ログインID", "冊数", "書名", "返却日", "処理日時"])
    ws.append(["0001234567", 1, "テスト本 1", "2024-05-10", "2024-05-01 09:30"])  # dates as text
    ws.append([None, 2, "テスト本 2", datetime.datetime(2024, 5, 20), datetime.datetime(2024, 5, 1, 9, 30)])
    ws["D2"].number_format = "@"
    loans = wb.create_sheet("近日返却分")
    loans.append(["合計2冊 (1枚) (2024/05/01 09:30)"])
    loans["A1"].font = Font(color="FF0000", bold=True)
    loans.append([" ログインID", "書名", "返却日"])
    loans.append(["0001234567", "テスト本 1", "2024/05/10"])
    loans["B3"].fill = PatternFill("solid", fgColor="FFE5CC")
    res = wb.create_sheet("予約")
    res.append(["ログインID", "冊数", "書名", "予約状況", "順位", "取置期限日"])
    res.append(["0001234567", 1, "テスト本 3", "取置中", None, datetime.date(2024, 5, 25)])
    cand = wb.create_sheet("予約候補", 0)
    cand.append(["note"])
    cand.append(["note2"])
    cand.append(["今回予約", "状態", "シリーズ名", "巻別予約結果"])
    cand.append(["✓", "未検索", "テスト", '{"5": {"status": "予約済", "user_id": "0001234567"}}'])
    cand.append(["○", "予約済", "別の本", None])
    cand.freeze_panes = "D4"
    cand.sheet_view.selection[0].activeCell = "C5"  # where openpyxl keeps the active cell
    cand.sheet_view.selection[0].sqref = "C5"
    cand.sheet_view.topLeftCell = "A3"
    mine = wb.create_sheet("メモ")  # a sheet the user added
    mine["A1"] = 10
    mine["A2"] = 32.5
    mine["A3"] = "=SUM(A1:A2)"  # the user's formula (no cached value: openpyxl does not compute)
    mine["B1"] = True
    mine["B2"] = datetime.datetime(2024, 1, 2, 3, 4, 5)
    mine["B2"].number_format = "yyyy/mm/dd hh:mm"
    mine["C1"] = "空白  を含む  テキスト"
    wb.active = 3
    wb.save(path)


if __name__ == "__main__":
    legacy(sys.argv[1])
