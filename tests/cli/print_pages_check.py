# SPDX-License-Identifier: GPL-3.0-or-later
"""How the demo's workbook prints. Runs what scripts/demo runs (the demo site with its sample
fixture, the demo helper's configuration, shelfwise-cli fetch), exports the workbook to PDF with
LibreOffice and counts the pages of each sheet through the PDF's outline, which LibreOffice fills
with one entry per sheet pointing at its first page. Then a sheet of the family's own, with print
settings of its own, must come through a second fetch as it was.

    print_pages_check.py DEMO_SITE DEMO_HELPER SHELFWISE_CLI FIXTURE
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import openpyxl

A4 = (595.3, 841.9)  # points
LIBRARY = "デモ市立図書館"
FAMILY_SHEET = "家族のメモ"


def start_site(site, fixture, work):
    out_path = os.path.join(work, "site.out")
    with open(out_path, "w") as out:
        proc = subprocess.Popen([site, "--fixture", fixture, "--port", "0"], stdout=out, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and proc.poll() is None:
        with open(out_path) as out:
            m = re.search(r"^READY port=(\d+)$", out.read(), re.M)
        if m:
            return proc, int(m.group(1))
        time.sleep(0.05)
    proc.kill()
    raise SystemExit("the demo site did not report its port")


def run(args, env, what):
    done = subprocess.run(args, env=env, capture_output=True, text=True, timeout=600)
    if done.returncode != 0:
        raise SystemExit(f"{what} exited {done.returncode}:\n{done.stdout}\n{done.stderr}")
    return done.stdout


def pdf_of(workbook, work):
    folder = os.path.join(work, "pdf")
    os.makedirs(folder, exist_ok=True)
    shutil.copy(workbook, os.path.join(folder, "book.xlsx"))
    subprocess.run(["timeout", "180", "libreoffice", f"-env:UserInstallation=file://{work}/profile", "--headless",
                    "--convert-to", "pdf", "--outdir", folder, os.path.join(folder, "book.xlsx")],
                   capture_output=True, check=True)
    with open(os.path.join(folder, "book.pdf"), "rb") as f:
        return f.read()


def objects(pdf):
    return {int(m.group(1)): m.group(2) for m in re.finditer(rb"(\d+) 0 obj(.*?)endobj", pdf, re.S)}


def pages_per_sheet(pdf):
    """[(sheet title, number of pages, [(width, height) of each page])] in print order."""
    objs = objects(pdf)
    tree = next(body for body in objs.values() if re.search(rb"/Type\s*/Pages\b", body))
    kids = [int(n) for n in re.findall(rb"(\d+) 0 R", re.search(rb"/Kids\s*\[(.*?)\]", tree, re.S).group(1))]
    default_box = re.search(rb"/MediaBox\s*\[([^\]]*)\]", tree)

    def size(page):
        box = re.search(rb"/MediaBox\s*\[([^\]]*)\]", objs[page]) or default_box
        x0, y0, x1, y1 = (float(v) for v in box.group(1).split())
        return (round(x1 - x0, 1), round(y1 - y0, 1))

    firsts = []
    for body in objs.values():
        m = re.search(rb"/Title\s*<FEFF([0-9A-Fa-f]*)>.*?/Dest\s*\[\s*(\d+) 0 R", body, re.S)
        if m:
            firsts.append((kids.index(int(m.group(2))), bytes.fromhex(m.group(1).decode()).decode("utf-16-be")))
    firsts.sort()
    out = []
    for i, (first, title) in enumerate(firsts):
        end = firsts[i + 1][0] if i + 1 < len(firsts) else len(kids)
        out.append((title, end - first, [size(p) for p in kids[first:end]]))
    return out, len(kids)


def page_settings(ws):
    ps = ws.page_setup
    pr = ws.sheet_properties.pageSetUpPr
    return {"paper": str(ps.paperSize), "orientation": ps.orientation, "fit": bool(pr and pr.fitToPage),
            "width": str(ps.fitToWidth), "height": str(ps.fitToHeight), "titles": ws.print_title_rows}


def main():
    site, helper, cli, fixture = sys.argv[1:5]
    failures = []
    work = tempfile.mkdtemp(prefix="shelfwise-print-")
    env = dict(os.environ, LOCALAPPDATA=os.path.join(work, "data"))
    os.makedirs(env["LOCALAPPDATA"])
    proc, port = start_site(site, fixture, work)
    try:
        run([helper, "config", f"http://127.0.0.1:{port}/licsxp-opac/OpacInitLoginAction.do", fixture], env,
            "shelfwise-demo-helper config")
        run([cli, "fetch"], env, "shelfwise-cli fetch")
        workbook = os.path.join(env["LOCALAPPDATA"], "Shelfwise", f"【{LIBRARY}】library_data.xlsx")

        sheets, total = pages_per_sheet(pdf_of(workbook, work))
        print(json.dumps({"pages": total, "sheets": sheets}, ensure_ascii=False))
        counts = {title: n for title, n, _ in sheets}
        for title in (f"【{LIBRARY}】近日返却分", f"【{LIBRARY}】予約", f"【{LIBRARY}】読みたい本"):
            if counts.get(title) != 1:
                failures.append(f"{title} prints on {counts.get(title)} pages, not 1")
        if total > 7:
            failures.append(f"the workbook prints on {total} pages, more than 7")
        if len(sheets) != 5:
            failures.append(f"the PDF's outline names {len(sheets)} sheets: {[t for t, _, _ in sheets]}")
        for title, _, sizes in sheets:
            # The lists are narrow; the candidates and the want list, with its long states, wide.
            upright = title not in ("予約候補", f"【{LIBRARY}】読みたい本")
            for w, h in sizes:
                if sorted((w, h)) != sorted(A4):
                    failures.append(f"{title}: a page of {w} x {h} points is not A4")
                elif (w < h) != upright:
                    failures.append(f"{title}: a page is {'landscape' if w > h else 'portrait'}")

        # The family's own sheet with print settings of its own, then a second fetch.
        book = openpyxl.load_workbook(workbook)
        family = book.create_sheet(FAMILY_SHEET)
        family.append(["日付", "メモ"])
        family.append(["1/4", "図書館の本は金曜日に返す"])
        family.page_setup.paperSize = family.PAPERSIZE_LETTER
        family.page_setup.orientation = "landscape"
        family.print_title_rows = "1:2"
        before = page_settings(family)
        book.save(workbook)
        run([cli, "fetch"], env, "the second shelfwise-cli fetch")
        book = openpyxl.load_workbook(workbook)
        if page_settings(book[FAMILY_SHEET]) != before:
            failures.append(f"the family's sheet printed as {before}, now {page_settings(book[FAMILY_SHEET])}")
        loans = page_settings(book[f"【{LIBRARY}】近日返却分"])
        wanted = {"paper": "9", "orientation": "portrait", "fit": True, "width": "1", "height": "0",
                  "titles": "$2:$2"}
        if loans != wanted:
            failures.append(f"the loan sheet after the second fetch prints as {loans}, not {wanted}")
    finally:
        proc.terminate()
        proc.wait(timeout=30)
        shutil.rmtree(work, ignore_errors=True)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
