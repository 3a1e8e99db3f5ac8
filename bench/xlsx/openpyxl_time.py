"""Times python3-openpyxl's load_workbook + save of one file (the bench's comparison)."""
import sys
import time

import openpyxl

src, dst, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
best = None
for _ in range(rounds):
    start = time.perf_counter()
    wb = openpyxl.load_workbook(src)
    loaded = time.perf_counter()
    wb.save(dst)
    end = time.perf_counter()
    if best is None or end - start < best[0]:
        best = (end - start, loaded - start, end - loaded)
print("%.3f %.3f %.3f" % (best[0] * 1000, best[1] * 1000, best[2] * 1000))
