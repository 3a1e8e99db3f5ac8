// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop_open.h"

#include <QDesktopServices>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QUrl>
#include <memory>
#include <utility>

namespace shelfwise::app {

void open_with_desktop([[maybe_unused]] QObject* context,
                       const std::string& url,
                       std::function<void(bool opened, const std::string& why)> done) {
    const QString address = QString::fromStdString(url);
#ifdef _WIN32
    // ShellExecute behind QDesktopServices says whether the shell found a handler and started it.
    const bool opened = QDesktopServices::openUrl(QUrl(address));
    done(opened, opened ? std::string() : "既定のプログラムが見つかりません");
#else
    auto* opener = new QProcess(context);
    opener->setStandardOutputFile(QProcess::nullDevice());
    opener->setStandardErrorFile(QProcess::nullDevice());
    // One answer, whichever of the two signals comes: a start that failed gives no finished().
    auto answer = std::make_shared<std::function<void(bool, const std::string&)>>(std::move(done));
    QObject::connect(opener, &QProcess::finished, context, [opener, answer](int code, QProcess::ExitStatus status) {
        opener->deleteLater();
        if (!*answer)
            return;
        const auto call = std::exchange(*answer, {});
        if (status == QProcess::NormalExit && code == 0)
            call(true, {});
        else if (status == QProcess::NormalExit)
            call(false, "xdg-open が終了コード " + std::to_string(code) + " で終わりました");
        else
            call(false, "xdg-open が異常終了しました");
    });
    QObject::connect(opener, &QProcess::errorOccurred, context, [opener, answer](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart || !*answer)
            return;
        opener->deleteLater();
        std::exchange(*answer, {})(false, "xdg-open を起動できませんでした");
    });
    opener->start("xdg-open", {address});
#endif
}

} // namespace shelfwise::app
