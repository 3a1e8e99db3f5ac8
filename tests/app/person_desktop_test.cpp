// SPDX-License-Identifier: GPL-3.0-or-later
// The installed program on an X display (Xvfb, no window manager), driven from outside as a
// person drives it: xdotool moves the mouse and clicks, a window manager's close is the
// WM_DELETE_WINDOW message a close button sends. Start, 今すぐ取得 against the demo library site,
// 予約する, the manager window closed by its title bar, a click on a tab, the main window closed
// by its title bar: the test passes only when the process then ends by itself within 10 s. Where
// to click is read from the same window laid out in this process (offscreen platform, same fonts);
// what happened is read from screenshots, which are kept under artifacts/app.

#include "person_support.h"

#include <QImage>
#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <signal.h>

#include <sys/wait.h>

namespace shelfwise::app {
namespace {

using namespace person;
namespace fs = std::filesystem;

const char* const MAIN_TITLE = "図書館データ連携ツール";
const char* const MANAGER_TITLE = "予約・貸出管理";

// The output of a command run through the shell, and whether it succeeded.
std::pair<bool, std::string> run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return {false, out};
    std::array<char, 512> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe))
        out += buffer.data();
    return {::pclose(pipe) == 0, out};
}

std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A child process with its own environment additions; killed when still running at the end.
class Child {
public:
    Child(const std::vector<std::string>& argv,
          const std::vector<std::pair<std::string, std::string>>& env,
          const fs::path& output) {
        pid_ = ::fork();
        if (pid_ == 0) {
            for (const auto& [k, v] : env)
                ::setenv(k.c_str(), v.c_str(), 1);
            const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            std::vector<char*> args;
            for (const auto& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
    }
    ~Child() {
        // TERM first: Xvfb removes its lock file of the display only when it ends by itself.
        if (running())
            ::kill(pid_, SIGTERM);
        for (int i = 0; i < 200 && running(); ++i)
            ::usleep(10000);
        if (running()) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool running() {
        if (exited_)
            return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            status_ = status;
        }
        return !exited_;
    }
    int status() const { return status_; }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = 0;
};

// Where the controls a person clicks are, relative to their window.
struct Layout {
    QPoint fetch, reserve, other_tab, fetch_background;
    QRect first_candidate_row; // in the manager window
    QRect page;                // the main window's tab page
};

QPoint in_window(QWidget* w, QPoint at) {
    return w->mapTo(w->window(), at);
}

struct Desktop {
    std::string display;
    fs::path helper = fs::path(SHELFWISE_SOURCE_DIR) / "tests/app/desktop/x11_helper.py";
    fs::path shots = testing::artefact_folder() / "desktop";
    int shot_count = 0;

    std::string env() const { return "DISPLAY=" + display + " "; }
    // A screenshot kept as an artefact.
    QImage shot(const std::string& name) { return grab(std::to_string(++shot_count) + "_" + name + ".png"); }
    // A look at the screen while waiting for something (one file, overwritten).
    QImage look() { return grab("latest_look.png"); }
    QImage grab(const std::string& file_name) {
        fs::create_directories(shots);
        const fs::path file = shots / file_name;
        const auto [ok, out] =
            run(env() + "/usr/bin/python3 " + quoted(helper.string()) + " shot " + quoted(file.string()) + " 2>&1");
        EXPECT_TRUE(ok) << out;
        return QImage(QString::fromStdString(file.string()));
    }
    // The window of that title once it is shown, or empty.
    std::string window(const std::string& title, int timeout_s = 20) {
        const auto [ok, out] = run(env() + "timeout " + std::to_string(timeout_s) +
                                   " xdotool search --sync --onlyvisible --name " + quoted(title) + " 2>/dev/null");
        return ok ? out.substr(0, out.find('\n')) : std::string();
    }
    bool shown(const std::string& title) {
        return run(env() + "xdotool search --onlyvisible --name " + quoted(title) + " >/dev/null 2>&1").first;
    }
    QPoint origin(const std::string& id) {
        const auto [ok, out] = run(env() + "xdotool getwindowgeometry --shell " + id);
        int x = 0, y = 0;
        std::sscanf(out.c_str() + out.find("X="), "X=%d", &x);
        std::sscanf(out.c_str() + out.find("Y="), "Y=%d", &y);
        return {x, y};
    }
    // A click, and the pointer out of the way again so that no hover colour stays behind.
    void click(const std::string& id, QPoint at) {
        const auto [ok, out] = run(env() + "xdotool mousemove --window " + id + " " + std::to_string(at.x()) + " " +
                                   std::to_string(at.y()) + " click 1 mousemove 1279 1023 2>&1");
        EXPECT_TRUE(ok) << out;
    }
    void close(const std::string& id) {
        const auto [ok, out] = run(env() + "/usr/bin/python3 " + quoted(helper.string()) + " close " + id + " 2>&1");
        EXPECT_TRUE(ok) << out;
    }
};

int dark_pixels(const QImage& image, QRect area) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.valid(x, y) && qGray(image.pixel(x, y)) < 128)
                ++n;
    return n;
}

double share_changed(const QImage& a, const QImage& b, QRect area) {
    int changed = 0, all = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x, ++all)
            if (a.valid(x, y) && b.valid(x, y) && a.pixel(x, y) != b.pixel(x, y))
                ++changed;
    return all ? double(changed) / all : 0;
}

bool near(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) < 24;
}

bool file_has(const fs::path& file, const std::string& text) {
    std::ifstream in(file);
    const std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return all.find(text) != std::string::npos;
}

TEST(PersonDesktop, InstalledProgramUnderXvfbEndsByItselfAfterItsWindowsAreClosed) {
    for (const char* tool : {"xdotool", "Xvfb"})
        ASSERT_TRUE(run(std::string("command -v ") + tool + " >/dev/null").first)
            << tool << " is not installed (bash scripts/install-deps)";

    testing::TempDataFolder folder("shelfwise-person-desktop");
    const fs::path prefix = folder.root() / "prefix";
    {
        const auto [ok, out] = run(std::string(SHELFWISE_CMAKE_COMMAND) + " --install " + quoted(SHELFWISE_BINARY_DIR) +
                                   " --prefix " + quoted(prefix.string()) + " 2>&1");
        ASSERT_TRUE(ok) << out;
    }
    const fs::path installed = prefix / "bin/shelfwise";
    ASSERT_TRUE(fs::exists(installed));

    demo_opac::DemoOpacOptions site_options;
    site_options.fixture_path = demo_opac::DemoOpacProcess::fixture("sample.json");
    demo_opac::DemoOpacProcess site(site_options);
    testing::write_manager_config(site.login_url());

    // The display: Xvfb names a free one itself, on a line of its own among whatever it warns of.
    // Waited for until it is named or Xvfb has ended, as a busy machine may take long to start it.
    const fs::path xvfb_out = folder.root() / "xvfb.out";
    Child xvfb({"sh", "-c", "exec Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp"}, {}, xvfb_out);
    Desktop desktop;
    const auto named_display = [&] {
        std::ifstream in(xvfb_out);
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && std::all_of(line.begin(), line.end(), [](char c) {
                    return std::isdigit(static_cast<unsigned char>(c));
                }))
                return ":" + line;
        return std::string();
    };
    while ((desktop.display = named_display()).empty() && xvfb.running())
        QTest::qWait(50);
    ASSERT_FALSE(desktop.display.empty()) << "Xvfb ended without naming a display; see " << xvfb_out;

    // Where to click: the main window as this process lays it out.
    Layout layout;
    {
        testing::WindowUnderTest reference;
        ShelfwiseApp& app = *reference.app;
        app.resize(1000, 800);
        app.show();
        auto* fetch = control(&app, "execute_button");
        layout.fetch = in_window(fetch, fetch->rect().center());
        layout.fetch_background = in_window(fetch, QPoint(12, fetch->height() / 2));
        auto* reserve = control(&app, "execute_candidate_button");
        layout.reserve = in_window(reserve, reserve->rect().center());
        auto* tabs = control<QTabWidget>(&app, "tabview");
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->tabText(i) == "その他")
                layout.other_tab = in_window(tabs->tabBar(), tabs->tabBar()->tabRect(i).center());
        QWidget* page = tabs->currentWidget();
        layout.page = QRect(in_window(page, QPoint(0, 0)), page->size());
    }

    const fs::path output = folder.root() / "shelfwise.out";
    Child program({installed.string()}, {{"DISPLAY", desktop.display}, {"QT_QPA_PLATFORM", "xcb"}}, output);
    const std::string main_window = desktop.window(MAIN_TITLE);
    ASSERT_FALSE(main_window.empty()) << "no main window; see " << output;
    const QPoint main_at = desktop.origin(main_window);
    QTRY_VERIFY_WITH_TIMEOUT(file_has(output, "設定ファイルを正常に読み込みました。"), 10000);
    const QImage start = desktop.shot("start");
    const QRgb fetch_ready = start.pixel(main_at + layout.fetch_background);

    // 今すぐ取得, to the end of the run: the button is ready again.
    desktop.click(main_window, layout.fetch);
    QTRY_VERIFY_WITH_TIMEOUT(file_has(output, "[SUMMARY] 取得処理結果: 成功 2/2名"), 120000);
    // Each look takes a screenshot: these waits have a deadline of their own, not a count of steps.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return near(desktop.look().pixel(main_at + layout.fetch_background), fetch_ready); }, 20000))
        << "今すぐ取得 is not ready again after the run";
    desktop.shot("fetched");
    EXPECT_EQ(received(site, "login_submit"), 2);

    // Where the manager shows its first candidate, as this process lays the manager out.
    {
        testing::WindowUnderTest reference;
        ShelfwiseApp& app = *reference.app;
        app.show();
        QWidget* manager = open_manager_by_click(app);
        ASSERT_NE(manager, nullptr);
        auto* list = control<CellColorTree>(manager, "list_予約候補");
        ASSERT_GT(list->row_count(), 0);
        const QRect row = list->visualRect(list->list_model()->index(0, list->list_model()->column_of("title")));
        layout.first_candidate_row = QRect(list->viewport()->mapTo(manager, row.topLeft()), row.size());
        click(control(manager, "manager_close"));
        QTRY_VERIFY_WITH_TIMEOUT(window_named("library_manager") == nullptr, 5000);
    }

    // 予約する, and the manager window once it shows its candidates.
    desktop.click(main_window, layout.reserve);
    const std::string manager = desktop.window(MANAGER_TITLE);
    ASSERT_FALSE(manager.empty());
    const QPoint manager_at = desktop.origin(manager);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return dark_pixels(desktop.look(), layout.first_candidate_row.translated(manager_at)) > 20; }, 20000))
        << "the manager window shows no candidate";

    desktop.shot("manager");

    // The manager window closed by its title bar; the main window then takes a tab click.
    desktop.close(manager);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !desktop.shown(MANAGER_TITLE); }, 10000)) << "the manager stays";
    const QImage before = desktop.shot("manager_closed");
    desktop.click(main_window, layout.other_tab);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return share_changed(before, desktop.look(), layout.page.translated(main_at)) > 0.05; }, 10000))
        << "the main window did not switch to the tab clicked";

    desktop.shot("tab");

    // The main window closed by its title bar: the process ends by itself.
    desktop.close(main_window);
    const bool ended = QTest::qWaitFor([&] { return !program.running(); }, 10000);
    if (!ended)
        desktop.shot("still_running");
    ASSERT_TRUE(ended) << "the program did not end within 10 s of its window's close";
    EXPECT_TRUE(WIFEXITED(program.status()) && WEXITSTATUS(program.status()) == 0) << program.status();
    EXPECT_TRUE(file_has(output, "ウィンドウを閉じています..."));
}

} // namespace
} // namespace shelfwise::app
