// Strict line decoding against a bare nlohmann parse of the same helper lines, so the price of
// the key scanner and the stricter rules stays visible.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/session/WireJSON.h"

namespace {

using nlohmann::json;

std::string statusLine() { return R"({"type":"status","state":"connected"})"; }

std::string pointerMove(int i) {
    return json{{"type", "control"},
                {"message",
                 {{"type", "pointer"},
                  {"action", "move"},
                  {"x", 0.25 + (i % 97) / 200.0},
                  {"y", 0.75 - (i % 89) / 180.0},
                  {"surfaceId", 3},
                  {"id", 1000 + i}}}}
        .dump();
}

std::string statsLine(int i) {
    return json{{"type", "stats"},
                {"videoPackets", 120'000 + i},
                {"audioPackets", 48'000 + i},
                {"bytesSent", 987'654'321 + i},
                {"localCandidateType", "host"},
                {"remoteCandidateType", "srflx"}}
        .dump();
}

// About 30 KiB of window entries, the size of a busy desktop's list.
std::string windowsLine() {
    // The loop serialises the whole array again on every pass to test its size, so it stops at the
    // first entry that brings the list to at least 30 KiB; this runs once, outside any timed loop.
    json windows = json::array();
    for (int i = 0; windows.dump().size() < 30 * 1024; ++i) {
        // The title mixes non-ASCII text with ASCII, and the application and minimized values
        // alternate with i, so entries are not all alike.
        windows.push_back({{"id", "0x" + std::to_string(0x3c00000 + i * 7)},
                           {"title", "ドキュメント " + std::to_string(i) + " — Text Editor (~/projects/quillon/src)"},
                           {"application", i % 3 == 0 ? "org.gnome.TextEditor" : "firefox"},
                           {"minimized", i % 5 == 0}});
    }
    // selectedWindowId is a JSON null, so both decoders also meet a null value.
    return json{{"type", "windows"}, {"windows", windows}, {"selectedWindowId", nullptr}}.dump();
}

// bytes is the sum of the lines' sizes, kept alongside so the throughput counter needs no recount
// after each run.
struct Lines {
    std::vector<std::string> lines;
    std::size_t bytes = 0;
    void add(std::string line) {
        // The size is read before the move, since a moved-from string may be empty.
        bytes += line.size();
        lines.push_back(std::move(line));
    }
};

// One session's worth of traffic in proportion: mostly pointer moves, a status and stats line,
// and one window list.
Lines mix() {
    Lines l;
    l.add(statusLine());
    for (int i = 0; i < 60; ++i) l.add(pointerMove(i));
    l.add(statsLine(1));
    l.add(windowsLine());
    l.add(R"({"type":"media_ready","videoPort":50000,"audioPort":50002})");
    return l;
}

// A one-line workload, so each kind of line gets a rate of its own.
Lines only(std::string line) {
    Lines l;
    l.add(std::move(line));
    return l;
}

// Each iteration decodes every line once; DoNotOptimize keeps the result so the call is not
// dropped.
template <typename Decode>
void run(benchmark::State& state, const Lines& lines, Decode decode) {
    for (auto _ : state) {
        for (const auto& line : lines.lines) {
            auto value = decode(line);
            benchmark::DoNotOptimize(value);
        }
    }
    // For example, 1000 iterations over 200 bytes of lines report 200,000 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * lines.bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines.lines.size()));
}

void BM_WireJSONDecode(benchmark::State& state, const Lines& lines) {
    run(state, lines, [](const std::string& line) { return quillon::WireJSON::decode(line); });
}

void BM_NlohmannParse(benchmark::State& state, const Lines& lines) {
    run(state, lines, [](const std::string& line) { return json::parse(line); });
}

// The workloads are built once here, so line construction is never part of a measurement.
const Lines kMix = mix();
const Lines kPointer = only(pointerMove(7));
const Lines kStats = only(statsLine(7));
const Lines kWindows = only(windowsLine());

// Each workload is registered as a pair named "function/workload", the form RatioReporter splits
// at the slash.
BENCHMARK_CAPTURE(BM_WireJSONDecode, mix, kMix);
BENCHMARK_CAPTURE(BM_NlohmannParse, mix, kMix);
BENCHMARK_CAPTURE(BM_WireJSONDecode, pointer_move, kPointer);
BENCHMARK_CAPTURE(BM_NlohmannParse, pointer_move, kPointer);
BENCHMARK_CAPTURE(BM_WireJSONDecode, stats, kStats);
BENCHMARK_CAPTURE(BM_NlohmannParse, stats, kStats);
BENCHMARK_CAPTURE(BM_WireJSONDecode, windows_30k, kWindows);
BENCHMARK_CAPTURE(BM_NlohmannParse, windows_30k, kWindows);

// Prints, after the usual table, each workload's two rates and how much slower strict decoding is.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            // Single runs, or the median when repetitions are aggregated.
            if (r.error_occurred) continue;
            // With repetitions the aggregates also include mean and stddev; only the median is
            // kept, so each pair keeps one value.
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
            const std::string name = r.run_name.function_name;
            const auto slash = name.find('/');
            if (slash == std::string::npos) continue;
            const auto it = r.counters.find("bytes_per_second");
            if (it == r.counters.end()) continue;
            // For example, "BM_NlohmannParse/mix" is stored as rates_["mix"]["BM_NlohmannParse"];
            // a later run of the same name overwrites it.
            rates_[name.substr(slash + 1)][name.substr(0, slash)] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-14s %18s %18s %8s\n", "workload", "WireJSON MB/s", "nlohmann MB/s", "ratio");
        for (const auto& [workload, rates] : rates_) {
            const auto decode = rates.find("BM_WireJSONDecode");
            const auto parse = rates.find("BM_NlohmannParse");
            // Incomplete pairs are skipped, and a zero decode rate would divide by zero.
            if (decode == rates.end() || parse == rates.end() || decode->second <= 0) continue;
            // The ratio is parse rate over decode rate, which equals decode time over parse time
            // on the same bytes; 400 MB/s against 200 MB/s prints 2.00x.
            std::printf("%-14s %18.1f %18.1f %7.2fx\n", workload.c_str(), decode->second / 1e6, parse->second / 1e6,
                        parse->second / decode->second);
        }
        std::printf("(ratio: time of WireJSON::decode / time of nlohmann::json::parse on the same lines)\n");
    }

private:
    // An ordered map, so workloads print in name order: mix, pointer_move, stats, windows_30k.
    std::map<std::string, std::map<std::string, double>> rates_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Flags Initialize did not consume end the program with status 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
