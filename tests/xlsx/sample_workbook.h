// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A workbook that uses every feature of the model, shared by the round-trip and oracle tests.

#include <xlsx/workbook.h>

namespace shelfwise::xlsx::testing {

Workbook sample_workbook();

// A history sheet of rows x 5 columns and a candidate sheet of 60 x 21, as the bench uses.
Workbook large_workbook(int history_rows);

} // namespace shelfwise::xlsx::testing
