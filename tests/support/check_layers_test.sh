#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# scripts/check-layers passes on the checkout and fails, naming file:line, on a copy of the layout
# table over a small tree with an include up the order, one across the front ends and one allowed.
set -euo pipefail
top=$1
/usr/bin/python3 "$top/scripts/check-layers" "$top"

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/docs"
cp "$top/docs/DEVELOPING.md" "$tree/docs/"
for folder in "$top"/src/*/; do mkdir -p "$tree/src/$(basename "$folder")"; done
printf '#include <xlsx/workbook.h>\n#include "site/scraper.h"\n' >"$tree/src/xlsx/formats.cpp"
printf '// a layer below\n#include <workbook/excel_manager.h>\n' >"$tree/src/site/scraper.cpp"
printf '#include <string>\n\n  #  include "../app/main_window.h"\n' >"$tree/src/cli/console.h"
printf '#include <manager/catalog_model.h>\n' >"$tree/src/workbook/sheet.cpp"
set +e
out=$(/usr/bin/python3 "$top/scripts/check-layers" "$tree")
rc=$?
set -e
echo "$out"
expected='src/cli/console.h:3: cli/ includes app/, a layer on the same level (#  include "../app/main_window.h")
src/xlsx/formats.cpp:2: xlsx/ includes site/, a layer above (#include "site/scraper.h")
check-layers: 2 include(s) against the layer order of docs/DEVELOPING.md'
[ "$rc" = 1 ] || { echo "expected exit 1, got $rc"; exit 1; }
[ "$out" = "$expected" ] || { echo "expected:"; echo "$expected"; exit 1; }
