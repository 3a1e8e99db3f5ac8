// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The style sheet of a package: cell formats as shared Style objects, which of them show dates,
// and the differential formats of conditional formatting.

#include <string>
#include <vector>

#include <xlsx/workbook.h>
#include <xlsx/zip_archive.h>

namespace shelfwise::xlsx::detail {

struct Differential {
    Fill fill;
    std::string font_color;
    bool font_bold = false;
};

extern const StylePtr NO_STYLE;

struct StyleTable {
    std::vector<StylePtr> styles; // by cell format index; null = default
    std::vector<bool> is_date;
    std::vector<Differential> dxfs;

    const StylePtr& style(std::size_t index) const { return index < styles.size() ? styles[index] : NO_STYLE; }
    bool date(std::size_t index) const { return index < is_date.size() && is_date[index]; }
};

// with_styles false reads only what dates need (number formats).
StyleTable read_styles(const ZipArchive& zip, const std::string& part_name, bool with_styles);

} // namespace shelfwise::xlsx::detail
