# SPDX-License-Identifier: GPL-3.0-or-later
"""Reads an xlsx file with openpyxl and prints what it sees as JSON (the independent reader)."""
import json
import sys

import openpyxl


def color(c):
    if c is None or c.type != "rgb" or c.rgb is None:
        return None
    return str(c.rgb)[-6:]


def cell_value(v):
    if v is None or isinstance(v, (str, int, float, bool)):
        return v
    return v.isoformat(sep=" ")


def dump(path):
    wb = openpyxl.load_workbook(path)
    out = {"sheets": wb.sheetnames, "active": wb.index(wb.active), "data": {}}
    for ws in wb.worksheets:
        cells = {}
        for row in ws.iter_rows():
            for c in row:
                if c.value is None and not c.has_style:
                    continue
                f = c.font
                cells[c.coordinate] = {
                    "value": cell_value(c.value),
                    "type": c.data_type,
                    "font": [f.name, f.sz, bool(f.b), bool(f.i), color(f.color)],
                    "fill": [c.fill.fill_type, color(c.fill.fgColor), color(c.fill.bgColor)],
                    "border": [[s.style, color(s.color)] for s in
                               (c.border.left, c.border.right, c.border.top, c.border.bottom)],
                    "align": [c.alignment.horizontal, c.alignment.vertical, bool(c.alignment.wrap_text)],
                    "format": c.number_format,
                }
        cols = {k: [d.width, bool(d.hidden)] for k, d in ws.column_dimensions.items()
                if d.customWidth or d.hidden}
        rows = {str(k): d.height for k, d in ws.row_dimensions.items() if d.height is not None}
        dvs = [[dv.type, dv.formula1, dv.formula2, bool(dv.allow_blank), dv.errorStyle, dv.errorTitle, dv.error,
                str(dv.sqref)] for dv in ws.data_validations.dataValidation]
        cfs = []
        for rng in ws.conditional_formatting:
            for rule in rng.rules:
                fill = rule.dxf.fill if rule.dxf else None
                cfs.append([str(rng.sqref), rule.type, rule.formula, rule.priority, bool(rule.stopIfTrue),
                            color(fill.fgColor) if fill else None, color(fill.bgColor) if fill else None])
        view = ws.sheet_view
        sel = [[s.pane, s.activeCell, s.sqref] for s in view.selection]
        ps = ws.page_setup
        out["data"][ws.title] = {
            "cells": cells,
            "merged": sorted(str(r) for r in ws.merged_cells.ranges),
            "cols": cols,
            "rows": rows,
            "default_row_height": ws.sheet_format.defaultRowHeight,
            "validations": dvs,
            "conditional": cfs,
            "auto_filter": ws.auto_filter.ref,
            "freeze": ws.freeze_panes,
            "selection": sel,
            "top_left": view.topLeftCell,
            "page": [ps.orientation, ps.fitToWidth, ps.fitToHeight, bool(ws.sheet_properties.pageSetUpPr.fitToPage)
                     if ws.sheet_properties.pageSetUpPr else False],
            "paper": ps.paperSize,
            "print_title_rows": ws.print_title_rows,
        }
    print(json.dumps(out, ensure_ascii=False))


if __name__ == "__main__":
    dump(sys.argv[1])
