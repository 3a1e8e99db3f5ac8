// SPDX-License-Identifier: GPL-3.0-or-later
// Files read beside the program: the window icon (the version text is read in other_tab.cpp).

#include <QIcon>

#include <app/main_window.h>
#include <foundation/text.h>
#include <platform/platform.h>

namespace shelfwise::app {

void ShelfwiseApp::_set_app_icon() {
    try {
        const auto icon = platform::resource_folder() / "Shelfwise_icon.ico";
        std::error_code ec;
        if (std::filesystem::exists(icon, ec))
            setWindowIcon(QIcon(QString::fromStdString(platform::path_to_utf8(icon))));
    } catch (const std::exception& e) {
        std::printf("アイコン設定エラー: %s\n", e.what());
    }
}

} // namespace shelfwise::app
