// Reads and writes a workbook shaped like a library's (a 20,000-row history sheet and a 60 x 21
// candidate sheet) and compares with python3-openpyxl's load_workbook + save of the same file.
// Prints its figures; it is not a test.

#include "sample_workbook.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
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

    std::string command = "/usr/bin/python3 " + std::string(SHELFWISE_SOURCE_DIR) + "/bench/xlsx/openpyxl_time.py '" +
                          source.string() + "' '" + (dir / "openpyxl.xlsx").string() + "' 3";
    FILE* pipe = popen(command.c_str(), "r");
    double py_total = 0, py_load = 0, py_save = 0, py_cpu = 0;
    if (pipe && std::fscanf(pipe, "%lf %lf %lf %lf", &py_total, &py_load, &py_save, &py_cpu) == 4) {
        std::printf("openpyxl:       load_workbook %.1f ms + save %.1f ms = %.1f ms wall, %.1f ms processor time "
                    "(best of 3)\n",
                    py_load,
                    py_save,
                    py_total,
                    py_cpu);
        std::printf("ratio: %.1fx faster by wall time, %.1fx by processor time (targets: read + write under 150 ms, "
                    "at least 20x)\n",
                    py_total / ours_total,
                    py_cpu / median(cpu_total_ms));
    } else {
        std::printf("openpyxl: not measured (python3-openpyxl missing?)\n");
    }
    if (pipe) {
        pclose(pipe);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
