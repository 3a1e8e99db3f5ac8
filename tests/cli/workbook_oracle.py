# SPDX-License-Identifier: GPL-3.0-or-later
"""Reads a workbook with openpyxl and prints its sheets as JSON: {"sheets": [titles in order],
"rows": {title: [[cell texts of each row], ...]}}. Empty cells are empty texts."""
import json
import sys

import openpyxl


def text(value):
    if value is None:
        return ""
    if isinstance(value, float) and value.is_integer():
        return str(int(value))
    return str(value)


def main(path):
    book = openpyxl.load_workbook(path, data_only=True)
    out = {"sheets": book.sheetnames, "rows": {}}
    for sheet in book.worksheets:
        out["rows"][sheet.title] = [[text(c) for c in row] for row in sheet.iter_rows(values_only=True)]
    json.dump(out, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main(sys.argv[1])
