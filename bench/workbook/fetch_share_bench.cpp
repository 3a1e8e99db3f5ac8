// SPDX-License-Identifier: GPL-3.0-or-later
// Prints the workbook's share of a fetch (update_excel: read, the sheets' update, backup, write,
// replacement) on a library workbook as a user's machine holds it after a while: 20,000 history
// rows, saved by openpyxl together with a family sheet holding a chart and 5 MB of pictures. Beside
// it the same share on a new workbook, openpyxl's load_workbook + save of the same file, and the
// largest resident set of a process that runs one fetch's share against the file's unpacked size.
// Each fetch runs in a fresh process of this program, so that its memory is its own.
//
// usage: workbook_fetch_share_bench [history_rows=20000] [runs=7]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

#include <sys/wait.h>

#include <workbook/excel_manager.h>
#include <xlsx/workbook.h>

namespace fs = std::filesystem;
using shelfwise::ExcelManager;
using Clock = std::chrono::steady_clock;

namespace {

const std::string BIG = "中央図書館";
const std::string SMALL = "分館";
const std::vector<std::string> CARDS = {"1000000001", "1000000002", "1000000003"};

// Processor time of this process (all its threads): steadier than wall time on a busy machine.
double cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The largest resident set of this process since its program started. A child's ru_maxrss would
// also count the pages it shared with the parent it was forked from before its exec.
long peak_rss_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return 0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string quoted(const fs::path& p) {
    return "'" + p.string() + "'";
}

// One fetch's share, in this process: prints its milliseconds.
int one_fetch(const std::string& library) {
    std::vector<shelfwise::LoanRecord> loans;
    std::vector<shelfwise::ReservationRecord> reservations;
    for (int i = 0; i < 30; ++i) {
        const std::string& card = CARDS[static_cast<std::size_t>(i / 10)];
        loans.push_back({{"ログインID", card},
                         {"書名", "月の舟 " + std::to_string(i + 1)},
                         {"返却日", "2024/6/" + std::to_string(i % 28 + 1)}});
        reservations.push_back({{"ログインID", card},
                                {"書名", "星屑の庭 " + std::to_string(i + 100)},
                                {"予約状況", i % 7 == 0 ? "取置中" : "待ち"},
                                {"順位", i % 7 == 0 ? "" : std::to_string(i % 9 + 1)},
                                {"取置期限日", i % 7 == 0 ? "2024/6/30" : ""}});
    }
    ExcelManager em;
    const double cpu_start = cpu_ms();
    const auto start = Clock::now();
    em.update_excel(loans, reservations, CARDS, library);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const double cpu = cpu_ms() - cpu_start;
    std::printf("%.3f %.3f %ld\n", ms, cpu, peak_rss_kb());
    return 0;
}

struct Child {
    double ms = -1;
    double cpu_ms = -1;
    long max_rss_kb = 0;
};

Child run_child(const std::string& self, const std::string& library) {
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        if (library.empty())
            execl(self.c_str(), self.c_str(), "--idle", static_cast<char*>(nullptr));
        else
            execl(self.c_str(), self.c_str(), "--one", library.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    // The program's own console lines come first; the figure is the last line.
    std::string output;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    const std::string last = output.substr(output.rfind('\n') == std::string::npos ? 0 : output.rfind('\n') + 1);
    int status = 0;
    waitpid(pid, &status, 0);
    Child child;
    if (!last.empty() && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        std::sscanf(last.c_str(), "%lf %lf %ld", &child.ms, &child.cpu_ms, &child.max_rss_kb);
    return child;
}

std::vector<Child> runs_of(const std::string& self, const std::string& library, int runs) {
    std::vector<Child> out;
    for (int i = 0; i < runs; ++i)
        out.push_back(run_child(self, library));
    return out;
}

// The first figures a command prints.
std::vector<double> output_of(const std::string& command, int count) {
    FILE* pipe = popen(command.c_str(), "r");
    std::vector<double> values;
    if (pipe) {
        double value = 0;
        while (static_cast<int>(values.size()) < count && std::fscanf(pipe, "%lf", &value) == 1)
            values.push_back(value);
        // Read to the end, so the other side never writes into a closed pipe.
        char rest[256];
        while (std::fread(rest, 1, sizeof rest, pipe) > 0) {
        }
        pclose(pipe);
    }
    values.resize(static_cast<std::size_t>(count), -1);
    return values;
}

// The sum of the inflated sizes of a package's entries, in MB.
double unpacked_mb_of(const fs::path& package) {
    return output_of("/usr/bin/python3 -c 'import sys, zipfile; "
                     "print(sum(i.file_size for i in zipfile.ZipFile(sys.argv[1]).infolist()) / 1048576)' " +
                         quoted(package),
                     1)[0];
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--one")
        return one_fetch(argv[2]);
    if (argc == 2 && std::string(argv[1]) == "--idle") {
        ExcelManager em;
        std::printf("0 0 %ld\n", peak_rss_kb());
        return 0;
    }
    const int history_rows = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
    std::random_device rd;
    const fs::path root = fs::temp_directory_path() / ("shelfwise-fetch-share-bench-" + std::to_string(rd()));
    fs::create_directories(root);
    setenv("LOCALAPPDATA", root.c_str(), 1);
    const std::string self = fs::canonical("/proc/self/exe").string();

    fs::path big;
    {
        ExcelManager em;
        em.set_library_name(SMALL);
        em.set_library_name(BIG);
        big = em.excel_path;
        auto wb = em._load_workbook_for_edit();
        auto& history = wb->sheet(ExcelManager::output_sheet_names(BIG).history);
        for (int i = 0; i < history_rows; ++i) {
            const int in_block = i % 30;
            using shelfwise::xlsx::CellValue;
            history.append_row(
                {in_block % 10 == 0 ? CellValue::text(CARDS[static_cast<std::size_t>((in_block / 10) % 3)])
                                    : CellValue(),
                 CellValue::number(in_block % 10 + 1),
                 CellValue::text("星屑の庭 第" + std::to_string(i % 97 + 1) + "巻 はるかコミックス"),
                 CellValue::text("2024/" + std::to_string(i % 12 + 1) + "/" + std::to_string(i % 28 + 1)),
                 in_block == 0 ? CellValue::text("2024-05-10 09:30") : CellValue()});
        }
        em._save_workbook_safely(*wb, "bench");
    }
    // The whole file as openpyxl writes it, with the family's sheet.
    const fs::path family = root / "family.xlsx";
    const std::string add = "/usr/bin/python3 -W ignore " + std::string(SHELFWISE_SOURCE_DIR) +
                            "/tests/xlsx/oracle/keep.py add-user-sheet " + quoted(big) + " " + quoted(family) + " 5";
    if (std::system(add.c_str()) != 0 || !fs::exists(family)) {
        std::printf("not measured: python3-openpyxl or python3-pil missing\n");
        return 0;
    }
    fs::copy_file(family, big, fs::copy_options::overwrite_existing);
    const double file_mb = static_cast<double>(fs::file_size(big)) / 1048576.0;
    const double unpacked_mb = unpacked_mb_of(family);

    // The first fetch of each makes its backup and, for the small one, its sheets; both are left out
    // of the medians. The large one's first fetch reads openpyxl's file, the later ones the file
    // this program wrote.
    run_child(self, SMALL);
    const Child first = run_child(self, BIG);
    const double own_unpacked_mb = unpacked_mb_of(big);
    const std::vector<Child> small = runs_of(self, SMALL, runs);
    const std::vector<Child> large = runs_of(self, BIG, runs);
    std::vector<double> small_ms, large_ms, small_cpu, large_cpu;
    long rss_kb = 0;
    for (const Child& c : small) {
        small_ms.push_back(c.ms);
        small_cpu.push_back(c.cpu_ms);
    }
    for (const Child& c : large) {
        large_ms.push_back(c.ms);
        large_cpu.push_back(c.cpu_ms);
        rss_kb = std::max(rss_kb, c.max_rss_kb);
    }
    // Wall and processor milliseconds of its best round.
    const std::vector<double> openpyxl =
        output_of("/usr/bin/python3 " + std::string(SHELFWISE_SOURCE_DIR) + "/bench/xlsx/openpyxl_time.py " +
                      quoted(family) + " " + quoted(root / "openpyxl.xlsx") + " 3",
                  4);
    const double py = openpyxl[0];
    const double py_cpu = openpyxl[3];

    std::printf("workbook: %d history rows and a family sheet (a chart, 5 MB of pictures) saved by openpyxl; "
                "file %.1f MB, unpacked %.1f MB; as this program writes it back, unpacked %.1f MB\n",
                history_rows,
                file_mb,
                unpacked_mb,
                own_unpacked_mb);
    std::printf("fetch's workbook share (update_excel, median of %d, each in its own process):\n", runs);
    std::printf("  this workbook %.1f ms wall, %.1f ms processor time; a new workbook %.1f ms wall, %.1f ms "
                "processor time\n",
                median(large_ms),
                median(large_cpu),
                median(small_ms),
                median(small_cpu));
    std::printf(
        "  the first fetch, of openpyxl's file: %.1f ms wall, %.1f ms processor time\n", first.ms, first.cpu_ms);
    if (py > 0) {
        std::printf(
            "openpyxl load_workbook + save of the same file: %.1f ms wall, %.1f ms processor time (best of 3)\n",
            py,
            py_cpu);
        std::printf("ratio: openpyxl / this workbook's share %.1fx by wall time, %.1fx by processor time (target at "
                    "least 15x)\n",
                    py / median(large_ms),
                    py_cpu / median(large_cpu));
    } else {
        std::printf("openpyxl: not measured\n");
    }
    // Each figure is the child's own high-water mark since its exec (VmHWM).
    const double idle_mb = static_cast<double>(run_child(self, "").max_rss_kb) / 1024.0;
    const double rss_mb = static_cast<double>(rss_kb) / 1024.0;
    const double first_mb = static_cast<double>(first.max_rss_kb) / 1024.0;
    std::printf("largest resident set of a process running one fetch's share: %.1f MB, of which %.1f MB the "
                "process itself before any work; the share's own %.1f MB = %.2fx the unpacked size of the file it "
                "reads (target at most 3x)\n",
                rss_mb,
                idle_mb,
                rss_mb - idle_mb,
                (rss_mb - idle_mb) / own_unpacked_mb);
    std::printf("  the first fetch, of openpyxl's file: %.1f MB, the share's own %.1f MB = %.2fx its unpacked size\n",
                first_mb,
                first_mb - idle_mb,
                (first_mb - idle_mb) / unpacked_mb);

    std::error_code ec;
    if (!std::getenv("SHELFWISE_BENCH_KEEP"))
        fs::remove_all(root, ec);
    else
        std::printf("kept: %s\n", root.c_str());
    return 0;
}
