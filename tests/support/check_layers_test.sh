#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# scripts/check-layers passes on the checkout and fails, naming file:line, on a copy of the layout
# table over a small tree with an include up the order, one across the front ends, one of a lower
# folder its row does not name, two files of one base name and two allowed includes; and it refuses
# a table whose row names a folder that is not below it.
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
printf '#include <foundation/text.h>\n#include <manager/library_catalog.h>\n' >"$tree/src/service/fetch_service.cpp"
printf '#pragma once\n' >"$tree/src/browser/page.h"
printf '#include "page.h"\n' >"$tree/src/browser/page.cpp"
mkdir -p "$tree/tests/site"
printf '#include <site/scraper.h>\n' >"$tree/tests/site/page.cpp"
set +e
out=$(/usr/bin/python3 "$top/scripts/check-layers" "$tree")
rc=$?
set -e
echo "$out"
expected='src/cli/console.h:3: cli/ includes app/, a layer on the same level (#  include "../app/main_window.h")
src/service/fetch_service.cpp:2: service/ includes manager/, a folder its row does not name (#include <manager/library_catalog.h>)
src/xlsx/formats.cpp:2: xlsx/ includes site/, a layer above (#include "site/scraper.h")
src/browser/page: the base name page is also tests/site/page
check-layers: 4 finding(s) against the layout of docs/DEVELOPING.md'
[ "$rc" = 1 ] || { echo "expected exit 1, got $rc"; exit 1; }
[ "$out" = "$expected" ] || { echo "expected:"; echo "$expected"; exit 1; }

# A row may name only folders below it.
sed -i 's/^| `src\/mail\/` | 3 | `foundation`/| `src\/mail\/` | 3 | `browser`, `foundation`/' "$tree/docs/DEVELOPING.md"
set +e
out=$(/usr/bin/python3 "$top/scripts/check-layers" "$tree")
rc=$?
set -e
echo "$out"
expected='check-layers: docs/DEVELOPING.md: src/mail/ may include browser/, which is not a folder of a lower layer'
[ "$rc" = 1 ] || { echo "expected exit 1, got $rc"; exit 1; }
[ "$out" = "$expected" ] || { echo "expected:"; echo "$expected"; exit 1; }
