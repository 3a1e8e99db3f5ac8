# SPDX-License-Identifier: GPL-3.0-or-later
"""What openpyxl reads from a workbook at the format's limits: the sheet titles and, per sheet,
the longest text, the number of texts ending in the cut mark, and the last row.

usage: limits_oracle.py PATH MARK   (prints one JSON object)
"""

import json
import sys

import openpyxl

book = openpyxl.load_workbook(sys.argv[1])
mark = sys.argv[2]
sheets = {}
for ws in book.worksheets:
    longest = 0
    cut = 0
    for row in ws.iter_rows(values_only=True):
        for value in row:
            if isinstance(value, str):
                longest = max(longest, len(value))
                cut += value.endswith(mark)
    sheets[ws.title] = {"longest": longest, "cut": cut, "max_row": ws.max_row}
print(json.dumps({"titles": book.sheetnames, "sheets": sheets}, ensure_ascii=False))
