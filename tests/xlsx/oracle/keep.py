# SPDX-License-Identifier: GPL-3.0-or-later
"""Workbooks made by others, and what openpyxl finds in them, for the tests that the family's own
work survives a rewrite.

  keep.py make PATH OWNED USER [SEED]   a workbook with the program-owned sheet OWNED (a little data)
                                        and the user's sheet USER holding an image, a bar chart,
                                        comments, a table, validations of every type, colour-scale,
                                        data-bar, icon-set and cell-value conditional formats,
                                        pattern fills, defined names and print titles. With SEED,
                                        a random mix of those features (fixed by the seed).
  keep.py make-many DIR COUNT            COUNT random workbooks DIR/mixed-SEED.xlsx, seeds 1 to COUNT.
  keep.py add-user-sheet SRC DST MB     SRC as openpyxl saves it, with a user sheet holding a bar
                                        chart and MB megabytes of pictures that do not compress.
  keep.py report TITLE PATH...          features and parts (below) of each file, by path, in one run.
  keep.py features PATH                 prints as JSON what openpyxl finds: per sheet its images,
                                        charts, comments, tables, validations, conditional
                                        formats, formulas and fills, and the defined names.
  keep.py parts PATH TITLE              prints as JSON the SHA-256 of the sheet TITLE's part, of its
                                        relationships part and of every part reachable from them
                                        (by name), so that two packages can be compared part for part.
"""
import hashlib
import io
import json
import random
import sys
import zipfile

import openpyxl
from openpyxl.chart import BarChart, LineChart, Reference
from openpyxl.comments import Comment
from openpyxl.drawing.image import Image
from openpyxl.formatting.rule import CellIsRule, ColorScaleRule, DataBarRule, FormulaRule, IconSetRule
from openpyxl.styles import PatternFill
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.datavalidation import DataValidation
from openpyxl.worksheet.table import Table, TableStyleInfo


def png(width, height, seed):
    from PIL import Image as PILImage
    rnd = random.Random(seed)
    img = PILImage.new("RGB", (width, height), (rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)))
    out = io.BytesIO()
    img.save(out, format="PNG")
    out.seek(0)
    return out


VALIDATIONS = [
    ("list", {"formula1": '"a,b,c"'}),
    ("whole", {"operator": "between", "formula1": "1", "formula2": "9"}),
    ("decimal", {"operator": "greaterThan", "formula1": "0.5"}),
    ("date", {"operator": "greaterThan", "formula1": "45000"}),
    ("time", {"operator": "lessThan", "formula1": "0.5"}),
    ("textLength", {"operator": "lessThanOrEqual", "formula1": "10"}),
    ("custom", {"formula1": "ISNUMBER(A1)"}),
]

FEATURES = ["image", "chart", "comments", "table", "validations", "scales", "fills", "names", "formulas",
            "chartsheet"]


def make(path, owned, user, seed=None):
    rnd = random.Random(seed)
    chosen = set(FEATURES) if seed is None else {f for f in FEATURES if rnd.random() < 0.6}
    wb = openpyxl.Workbook()
    own = wb.active
    own.title = owned
    own.append(["title", "count"])
    for i in range(5):
        own.append([f"book {i}", i])
    ws = wb.create_sheet(user)
    ws.sheet_properties.tabColor = "1072BA"
    ws.append(["month", "read", "left"])
    rows = rnd.randint(3, 12) if seed is not None else 6
    for i in range(rows):
        ws.append([f"2024-{i + 1:02d}", (i * 7) % 11 + 1, None])
    for r in range(2, rows + 2):
        ws.cell(r, 3).value = f"=B{r}*2+$B$2"
    if "image" in chosen:
        ws.add_image(Image(png(40 + rnd.randrange(40), 30, rnd.random())), "E2")
    if "chart" in chosen:
        chart = BarChart() if rnd.random() < 0.7 else LineChart()
        chart.title = "books per month"
        chart.add_data(Reference(ws, min_col=2, min_row=1, max_row=rows + 1), titles_from_data=True)
        chart.set_categories(Reference(ws, min_col=1, min_row=2, max_row=rows + 1))
        ws.add_chart(chart, "E10")
    if "comments" in chosen:
        for r in range(2, 2 + rnd.randint(1, 4)):
            ws.cell(r, 1).comment = Comment(f"note {r} 読みかけ", "family")
    if "table" in chosen:
        table = Table(displayName=f"Reading{rnd.randrange(1000)}", ref=f"A1:C{rows + 1}")
        table.tableStyleInfo = TableStyleInfo(name="TableStyleMedium9", showRowStripes=True)
        ws.add_table(table)
    if "validations" in chosen:
        for i, (kind, args) in enumerate(VALIDATIONS):
            dv = DataValidation(type=kind, allow_blank=True, **args)
            dv.add(f"H{i + 1}")
            ws.add_data_validation(dv)
    if "scales" in chosen:
        ws.conditional_formatting.add(f"B2:B{rows + 1}", ColorScaleRule(start_type="min", start_color="F8696B",
                                                                        end_type="max", end_color="63BE7B"))
        ws.conditional_formatting.add(f"C2:C{rows + 1}", DataBarRule(start_type="min", end_type="max",
                                                                     color="638EC6"))
        ws.conditional_formatting.add(f"D2:D{rows + 1}", IconSetRule("3Arrows", "percent", [0, 33, 67]))
        ws.conditional_formatting.add("A2:A3", CellIsRule(operator="equal", formula=['"x"'],
                                                          fill=PatternFill("solid", fgColor="FFC7CE")))
        ws.conditional_formatting.add("B2:B3", FormulaRule(formula=["B2>5"],
                                                           fill=PatternFill("solid", fgColor="C6EFCE")))
    if "fills" in chosen:
        for i, kind in enumerate(["darkGrid", "lightTrellis", "gray125", "darkUp"]):
            ws.cell(1, 10 + i).fill = PatternFill(kind, fgColor="FF0000", bgColor="00FF00")
    if "chartsheet" in chosen:
        tab = wb.create_chartsheet("Chart of reads")
        pie = BarChart()
        pie.add_data(Reference(ws, min_col=2, min_row=1, max_row=rows + 1), titles_from_data=True)
        tab.add_chart(pie)
    if "names" in chosen:
        wb.defined_names.append(DefinedName("ReadCounts", attr_text=f"'{user}'!$B$2:$B${rows + 1}"))
        ws.print_title_rows = "1:1"
        ws.print_area = f"A1:C{rows + 1}"
    wb.save(path)


def features(path, show=True):
    wb = openpyxl.load_workbook(path)
    out = {"sheets": wb.sheetnames, "names": {}, "data": {}}
    for dn in wb.defined_names.definedName:
        key = dn.name if dn.localSheetId is None else f"{dn.name}@{wb.sheetnames[dn.localSheetId]}"
        out["names"][key] = dn.attr_text
    out["chartsheets"] = {cs.title: len(cs._charts) for cs in wb.chartsheets}
    for ws in wb.worksheets:
        formulas = {}
        fills = {}
        for row in ws.iter_rows():
            for c in row:
                if isinstance(c.value, str) and c.value.startswith("="):
                    formulas[c.coordinate] = c.value
                if c.fill is not None and c.fill.fill_type not in (None, "none"):
                    fills[c.coordinate] = c.fill.fill_type
        cf = []
        for rng in ws.conditional_formatting:
            for rule in rng.rules:
                cf.append([str(rng.sqref), rule.type])
        out["data"][ws.title] = {
            "images": len(ws._images),
            "charts": len(ws._charts),
            "comments": sorted(c.coordinate for row in ws.iter_rows() for c in row if c.comment),
            "tables": sorted(ws.tables.keys()),
            "validations": sorted([dv.type or "any", str(dv.sqref)] for dv in ws.data_validations.dataValidation),
            "conditional_formats": sorted(cf),
            "formulas": formulas,
            "fills": fills,
            "print_titles": ws.print_title_rows,
            "print_area": ws.print_area,
            "tab_color": ws.sheet_properties.tabColor.rgb if ws.sheet_properties.tabColor else None,
        }
    if show:
        print(json.dumps(out, ensure_ascii=False, sort_keys=True))
    return out


def resolve(base, target):
    if target.startswith("/"):
        return target[1:]
    out = base.split("/")[:-1]
    for seg in target.split("/"):
        if seg == "..":
            out = out[:-1]
        elif seg not in ("", "."):
            out.append(seg)
    return "/".join(out)


def rels_of(name):
    folder, _, file = name.rpartition("/")
    return (folder + "/" if folder else "") + "_rels/" + file + ".rels"


def relationships(z, name):
    import xml.etree.ElementTree as ET
    try:
        root = ET.fromstring(z.read(rels_of(name)))
    except KeyError:
        return []
    return [resolve(name, r.get("Target")) for r in root
            if r.get("TargetMode") != "External" and not r.get("Target", "").startswith("#")]


def parts(path, title, show=True):
    import xml.etree.ElementTree as ET
    ns = {"m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main",
          "r": "http://schemas.openxmlformats.org/officeDocument/2006/relationships"}
    with zipfile.ZipFile(path) as z:
        names = set(z.namelist())
        wb = ET.fromstring(z.read("xl/workbook.xml"))
        rels = {r.get("Id"): resolve("xl/workbook.xml", r.get("Target"))
                for r in ET.fromstring(z.read("xl/_rels/workbook.xml.rels"))}
        sheet = None
        for s in wb.find("m:sheets", ns):
            if s.get("name") == title:
                sheet = rels[s.get("{%s}id" % ns["r"])]
        digest = lambda n: hashlib.sha256(z.read(n)).hexdigest()
        out = {"part": digest(sheet), "rels": digest(rels_of(sheet)) if rels_of(sheet) in names else None,
               "related": {}}
        queue = relationships(z, sheet)
        while queue:
            n = queue.pop()
            if n in out["related"] or n not in names:
                continue
            out["related"][n] = digest(n)
            if rels_of(n) in names:
                out["related"][rels_of(n)] = digest(rels_of(n))
            queue.extend(relationships(z, n))
        if show:
            print(json.dumps(out, sort_keys=True))
        return out


def add_user_sheet(src, dst, megabytes):
    from PIL import Image as PILImage
    wb = openpyxl.load_workbook(src)
    ws = wb.create_sheet("Mine")
    ws.append(["month", "read"])
    for i in range(12):
        ws.append([f"2024-{i + 1:02d}", i % 5 + 1])
    chart = BarChart()
    chart.add_data(Reference(ws, min_col=2, min_row=1, max_row=13), titles_from_data=True)
    chart.set_categories(Reference(ws, min_col=1, min_row=2, max_row=13))
    ws.add_chart(chart, "D2")
    rnd = random.Random(5)
    side = 600  # about 1 MB of noise per picture
    for i in range(megabytes):
        img = PILImage.frombytes("RGB", (side, side), bytes(rnd.getrandbits(8) for _ in range(side * side * 3)))
        out = io.BytesIO()
        img.save(out, format="PNG")
        out.seek(0)
        ws.add_image(Image(out), f"D{20 + i * 20}")
    wb.save(dst)


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]) if len(sys.argv) > 5 else None)
    elif sys.argv[1] == "make-many":
        for seed in range(1, int(sys.argv[3]) + 1):
            make(f"{sys.argv[2]}/mixed-{seed}.xlsx", "Data", "Mine", seed)
    elif sys.argv[1] == "add-user-sheet":
        add_user_sheet(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    elif sys.argv[1] == "report":
        print(json.dumps({p: {"features": features(p, False), "parts": parts(p, sys.argv[2], False)}
                          for p in sys.argv[3:]}, ensure_ascii=False, sort_keys=True))
    elif sys.argv[1] == "features":
        features(sys.argv[2])
    elif sys.argv[1] == "parts":
        parts(sys.argv[2], sys.argv[3])
