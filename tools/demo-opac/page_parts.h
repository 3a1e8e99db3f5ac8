#pragma once

#include "html.h"
#include "pages.h"

#include <string>

namespace shelfwise::demo_opac {

// Pieces shared by the page renderers.
LayoutOptions layout_options(const PageContext& ctx);
std::string date_text(Date date, const Scenario& scenario);

} // namespace shelfwise::demo_opac
