# SPDX-License-Identifier: GPL-3.0-or-later
"""Times python3-openpyxl's load_workbook + save of one file (the bench's comparison)."""
import sys
import time

import openpyxl

src, dst, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
best = None
for _ in range(rounds):
    cpu = time.process_time()
    start = time.perf_counter()
    wb = openpyxl.load_workbook(src)
    loaded = time.perf_counter()
    wb.save(dst)
    end = time.perf_counter()
    cpu = time.process_time() - cpu
    if best is None or end - start < best[0]:
        best = (end - start, loaded - start, end - loaded, cpu)
print("%.3f %.3f %.3f %.3f" % tuple(x * 1000 for x in best))
