// Files read beside the program: the version text and the window icon.

#include <QIcon>

#include <app/main_window.h>
#include <foundation/text.h>
#include <platform/platform.h>

namespace shelfwise::app {

std::string ShelfwiseApp::_read_app_version() {
    try {
        const std::string version = text::strip(platform::read_file(platform::resource_folder() / "VERSION"));
        if (version.empty())
            return "未設定";
        return version.rfind('v', 0) == 0 ? version : "v" + version;
    } catch (const std::exception&) {
        return "v1.2.1";
    }
}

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
