// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Shared pieces of the window tests: one QApplication for the process (offscreen platform), a
// private data folder per test, message boxes answered by the test, the window's visible log
// lines, and screenshots saved as artefacts under the build folder.

#include "temp_data_folder.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStyle>
#include <QTest>
#include <QWidget>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include <app/dialogs.h>
#include <app/log_view.h>
#include <app/main_window.h>

// QTRY_VERIFY and its kin end in QVERIFY, QCOMPARE or QFAIL, which outside a Qt Test run only
// return from the function: a wait that ran out would end a GoogleTest test as passed. Here they
// fail the test.
#undef QVERIFY
#define QVERIFY(statement) ASSERT_TRUE(statement) << "waited in vain for " #statement
#undef QVERIFY2
#define QVERIFY2(statement, description)                                                                               \
    ASSERT_TRUE(statement) << "waited in vain for " #statement ": " << (description)
#undef QCOMPARE
#define QCOMPARE(actual, expected) ASSERT_EQ(actual, expected) << "waited in vain for " #actual " to be " #expected
#undef QFAIL
#define QFAIL(message) FAIL() << (message)

namespace shelfwise::app::testing {

inline QApplication& qt_app() {
    static int argc = 1;
    static char name[] = "shelfwise_app_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QApplication(argc, argv);
    }();
    return *app;
}

// The character a masked entry draws in place of each typed one, after its style sheet.
inline QChar password_mask_of(QLineEdit* entry) {
    entry->ensurePolished();
    return QChar(entry->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, entry));
}

using shelfwise::testing::TempDataFolder;

// Records every message box and answers questions from a queue (CANCEL when it runs dry).
class RecordingDialogs : public Dialogs {
public:
    struct Shown {
        std::string kind;
        std::string title;
        std::string text;
    };
    struct Shared {
        std::vector<Shown> shown;
        std::deque<Answer> answers;
    };

    explicit RecordingDialogs(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    void show_info(QWidget*, const std::string& t, const std::string& s) override { record("info", t, s); }
    void show_warning(QWidget*, const std::string& t, const std::string& s) override { record("warning", t, s); }
    void show_error(QWidget*, const std::string& t, const std::string& s) override { record("error", t, s); }
    bool ask_yes_no(QWidget*, const std::string& t, const std::string& s) override {
        record("yes_no", t, s);
        return next() == Answer::YES;
    }
    Answer ask_yes_no_cancel(QWidget*, const std::string& t, const std::string& s) override {
        record("yes_no_cancel", t, s);
        return next();
    }

private:
    void record(const char* kind, const std::string& t, const std::string& s) {
        shared_->shown.push_back({kind, t, s});
    }
    Answer next() {
        if (shared_->answers.empty())
            return Answer::CANCEL;
        Answer a = shared_->answers.front();
        shared_->answers.pop_front();
        return a;
    }
    std::shared_ptr<Shared> shared_;
};

// The window with recording dialogs.
inline AppOptions without_first_run_wizard() {
    AppOptions options;
    options.first_run_wizard = false;
    return options;
}

struct WindowUnderTest {
    std::shared_ptr<RecordingDialogs::Shared> dialogs = std::make_shared<RecordingDialogs::Shared>();
    std::unique_ptr<ShelfwiseApp> app;

    // The first-run wizard stays off unless a test asks for it (with_first_run_wizard).
    explicit WindowUnderTest(AppOptions options = without_first_run_wizard()) {
        qt_app();
        options.dialogs = std::make_unique<RecordingDialogs>(dialogs);
        app = std::make_unique<ShelfwiseApp>(std::move(options));
    }
};

// The log area's lines without their "[timestamp] " prefix.
inline std::vector<std::string> shown_lines(const ShelfwiseApp& app) {
    std::vector<std::string> lines;
    const QStringList all = app.run_tab().log_text->toPlainText().split('\n', Qt::SkipEmptyParts);
    for (const QString& l : all) {
        const qsizetype close = l.indexOf("] ");
        lines.push_back((close >= 0 ? l.mid(close + 2) : l).toStdString());
    }
    return lines;
}

inline std::filesystem::path artefact_folder() {
    const auto folder = std::filesystem::path(SHELFWISE_BINARY_DIR) / "artifacts" / "app";
    std::filesystem::create_directories(folder);
    return folder;
}

inline std::filesystem::path save_screenshot(QWidget& widget, const std::string& name) {
    const auto path = artefact_folder() / (name + ".png");
    widget.grab().save(QString::fromStdString(path.string()));
    return path;
}

} // namespace shelfwise::app::testing
