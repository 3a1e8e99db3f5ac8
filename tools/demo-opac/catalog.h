// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "state.h"

#include <string>
#include <vector>

namespace shelfwise::demo_opac {

// A search as the result list URL carries it.
struct SearchQuery {
    std::string kw1;
    std::string kw2;
    std::string narrow; // the volume expression of the result page's narrowing field
    int start = 0;      // zero-based position of the first hit shown
};

inline constexpr int RESULTS_PER_PAGE = 10;

// Splits search words on ASCII and ideographic spaces; "…" and “…” keep a phrase together.
std::vector<std::string> search_words(const std::string& text);

// The catalogue items matching every word of kw1 and kw2 (in title, series, author or
// publisher; white space and ASCII case ignored) and, when narrowing, whose title or series holds
// the narrowing text as a number of its own (so 1 does not match 10).
std::vector<const CatalogItem*> search_catalog(const std::vector<CatalogItem>& catalog, const SearchQuery& query);

// Percent-encoding for query values.
std::string url_encode(const std::string& text);
// The result list address of a query at a start position.
std::string result_page_url(const SearchQuery& query, int start);

} // namespace shelfwise::demo_opac
