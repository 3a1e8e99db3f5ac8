// SPDX-License-Identifier: GPL-3.0-or-later
// Reads and writes a workbook shaped like a library's (a 20,000-row history sheet and a 60 x 21
// candidate sheet) and compares with python3-openpyxl's load_workbook + save of the same file;
// then the same with a sheet of the family's own holding a chart and 5 MB of pictures, which
// our write carries over part for part. Each round changes both program sheets as a
// fetch does, so that they are written anew. Prints its figures; it is not a test.

#include "sample_workbook.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

#include <xlsx/xlsx.h>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Processor time of this process: steadier than wall time on a busy machine.
double cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A fetch appends to the history and regenerates the candidates: both sheets are written anew.
void as_a_fetch_does(shelfwise::xlsx::Workbook& wb) {
    using namespace shelfwise::xlsx;
    for (const char* title : {"予約候補", "【中央図書館】読書履歴"}) {
        if (Worksheet* ws = wb.find_sheet(title)) {
            ws->set_value(ws->max_row() + 1, 1, CellValue::text("fetched"));
        }
    }
}

struct Openpyxl {
    double total = 0, load = 0, save = 0, cpu = 0;
};

std::optional<Openpyxl> openpyxl_time(const std::filesystem::path& source, const std::filesystem::path& target) {
    std::string command = "/usr/bin/python3 " + std::string(SHELFWISE_SOURCE_DIR) + "/bench/xlsx/openpyxl_time.py '" +
                          source.string() + "' '" + target.string() + "' 3";
    FILE* pipe = popen(command.c_str(), "r");
    Openpyxl t;
    bool ok = pipe && std::fscanf(pipe, "%lf %lf %lf %lf", &t.total, &t.load, &t.save, &t.cpu) == 4;
    if (pipe) {
        pclose(pipe);
    }
    return ok ? std::optional<Openpyxl>(t) : std::nullopt;
}

// The bench workbook with the family's sheet: a bar chart and pictures of about 5 MB, added by
// openpyxl (which saves the whole file anew on the way).
void with_family_sheet(const std::filesystem::path& dir, const std::filesystem::path& source, int rounds) {
    using namespace shelfwise::xlsx;
    const auto family = dir / "family.xlsx";
    const std::string command = "/usr/bin/python3 -W ignore " + std::string(SHELFWISE_SOURCE_DIR) +
                                "/tests/xlsx/oracle/keep.py add-user-sheet '" + source.string() + "' '" +
                                family.string() + "' 5";
    if (std::system(command.c_str()) != 0 || !std::filesystem::exists(family)) {
        std::printf("family sheet: not measured (python3-openpyxl or python3-pil missing?)\n");
        return;
    }
    const auto ours = dir / "family-ours.xlsx";
    std::vector<double> total_ms, cpu_total_ms;
    for (int i = 0; i < rounds; ++i) {
        double cpu_start = cpu_ms();
        auto start = Clock::now();
        Workbook wb = read_file(family);
        as_a_fetch_does(wb);
        write(wb, ours);
        total_ms.push_back(ms_since(start));
        cpu_total_ms.push_back(cpu_ms() - cpu_start);
    }
    std::printf("\nwith the family's sheet (a chart, %.1f MB file, pictures carried over):\n",
                static_cast<double>(std::filesystem::file_size(family)) / 1048576.0);
    std::printf("shelfwise xlsx: read + write %.1f ms wall, %.1f ms processor time (median of %d); written %.1f MB\n",
                median(total_ms),
                median(cpu_total_ms),
                rounds,
                static_cast<double>(std::filesystem::file_size(ours)) / 1048576.0);
    if (auto py = openpyxl_time(family, dir / "family-openpyxl.xlsx")) {
        std::printf("openpyxl:       load_workbook %.1f ms + save %.1f ms = %.1f ms wall, %.1f ms processor time "
                    "(best of 3; its file: %.1f MB)\n",
                    py->load,
                    py->save,
                    py->total,
                    py->cpu,
                    static_cast<double>(std::filesystem::file_size(dir / "family-openpyxl.xlsx")) / 1048576.0);
        std::printf("ratio: %.1fx faster by wall time, %.1fx by processor time (targets: under 150 ms, at least 20x)\n",
                    py->total / median(total_ms),
                    py->cpu / median(cpu_total_ms));
    }
}

} // namespace

int main(int argc, char** argv) {
    using namespace shelfwise::xlsx;
    int rows = argc > 1 ? std::stoi(argv[1]) : 20000;
    int rounds = argc > 2 ? std::stoi(argv[2]) : 7;
    auto dir = std::filesystem::temp_directory_path() / ("shelfwise-xlsx-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto source = dir / "source.xlsx";
    auto ours = dir / "ours.xlsx";
    write(testing::large_workbook(rows), source);

    std::vector<double> read_ms, write_ms, total_ms, values_ms, cpu_total_ms;
    for (int i = 0; i < rounds; ++i) {
        double cpu_start = cpu_ms();
        auto start = Clock::now();
        // As the program reads a workbook: the file loaded whole, then parsed.
        Workbook wb = read_file(source);
        double r = ms_since(start);
        auto mid = Clock::now();
        as_a_fetch_does(wb);
        write(wb, ours);
        double w = ms_since(mid);
        read_ms.push_back(r);
        write_ms.push_back(w);
        total_ms.push_back(r + w);
        cpu_total_ms.push_back(cpu_ms() - cpu_start);
        auto v0 = Clock::now();
        Workbook values = read_file(source, ReadMode::ValuesOnly);
        values_ms.push_back(ms_since(v0));
    }
    double ours_total = median(total_ms);
    std::printf("workbook: history %d rows x 5 columns, candidates 60 x 21; file %.0f KB\n",
                rows,
                static_cast<double>(std::filesystem::file_size(source)) / 1024.0);
    std::printf("shelfwise xlsx: read %.1f ms + write %.1f ms = %.1f ms wall, %.1f ms processor time (median of %d; "
                "values-only read %.1f ms)\n",
                median(read_ms),
                median(write_ms),
                ours_total,
                median(cpu_total_ms),
                rounds,
                median(values_ms));

    if (auto py = openpyxl_time(source, dir / "openpyxl.xlsx")) {
        std::printf("openpyxl:       load_workbook %.1f ms + save %.1f ms = %.1f ms wall, %.1f ms processor time "
                    "(best of 3)\n",
                    py->load,
                    py->save,
                    py->total,
                    py->cpu);
        std::printf("ratio: %.1fx faster by wall time, %.1fx by processor time (targets: read + write under 150 ms, "
                    "at least 20x)\n",
                    py->total / ours_total,
                    py->cpu / median(cpu_total_ms));
    } else {
        std::printf("openpyxl: not measured (python3-openpyxl missing?)\n");
    }
    with_family_sheet(dir, source, rounds);
    std::filesystem::remove_all(dir);
    return 0;
}
