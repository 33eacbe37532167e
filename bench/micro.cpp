// Micro-benchmarks of the pieces that every line of a pass goes through. Each reports the time per line
// (per_line; or per_value, per_point, per_segment) besides Google Benchmark's own time per iteration.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

#include "classic.h"
#include "lib/probe.h"
#include "platform/screen.h"
#include "torvi.h"

namespace {

// Lines as a post writes them, from the short modal move to the sequence-numbered arc.
const char *const typical[] = {
    "G01 X123.456 Y78.912 F1200.",
    "X124.5 Y80.",
    "G02 X130.25 Y85.125 I5.75 J0.",
    "N1230 G01 X12.3 Y45.678",
    "G03 X101.112 Y-12.5 I-4.888 J3.25",
    "G00 Z5.",
    "Z2.",
    "G01 Z-1.5 F300.",
    "X98.765",
    "(POCKET 12 - ROUGH, 0.5 MM STOCK)",
    "N1240 G00 X150. Y90.",
    "G1X10.5Y20.25Z-3.",
    "G01 X123456 Y78912 F1200",
    "Y81.25",
};
constexpr std::size_t ntypical = sizeof typical / sizeof typical[0];

// A text of many lines drawn from the table, in a fixed scrambled order.
std::string program(std::size_t lines, bool crlf) {
    std::string s;
    std::uint32_t r = 12345;
    for (std::size_t k = 0; k < lines; k++) {
        r = r * 1103515245u + 12345u;
        s += typical[(r >> 16) % ntypical];
        s += crlf ? "\r\n" : "\n";
    }
    return s;
}

// Time per item; the report scales it, as in "per_line=13.2ns".
benchmark::Counter per(double items) {
    return benchmark::Counter(items, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_rdline(benchmark::State &state) {
    const std::string text = program(100000, false);
    LineReader r;
    std::size_t lines = 0;
    for (auto _ : state) {
        r.rest = text;
        while (rdline(r)) {
            benchmark::DoNotOptimize(r.line.data());
            lines++;
        }
    }
    state.counters["per_line"] = per(static_cast<double>(lines));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_rdline);

// Reading a file through the text layer and the line reader, page cache warm; arg 1 for CR LF lines.
void BM_readfile(benchmark::State &state) {
    const std::string text = program(400000, state.range(0) != 0);
    char name[] = "/tmp/bpmicroXXXXXX";
    int fd = mkstemp(name);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        state.SkipWithError("can't write the temporary file");
        return;
    }
    close(fd);
    std::size_t lines = 0;
    for (auto _ : state) {
        LineReader r;
        if (!r.open(name)) {
            state.SkipWithError("can't open the temporary file");
            break;
        }
        while (rdline(r)) lines++;
        r.close();
    }
    unlink(name);
    state.counters["per_line"] = per(static_cast<double>(lines));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_readfile)->Arg(0)->Arg(1)->ArgNames({"crlf"});

void BM_pwords(benchmark::State &state) {
    std::vector<std::string_view> lines(typical, typical + ntypical);
    ClassicState rs;
    int colour = 10;
    std::size_t n = 0;
    for (auto _ : state) {
        for (std::string_view l : lines) colour = pwordscolour(rs, l, colour);
        benchmark::DoNotOptimize(rs.pos[0] + rs.pos[1] + rs.pos[2]);
        n += lines.size();
    }
    benchmark::DoNotOptimize(colour);
    state.counters["per_line"] = per(static_cast<double>(n));
}
BENCHMARK(BM_pwords);

void BM_scanwords(benchmark::State &state) {
    std::vector<std::string_view> lines(typical, typical + ntypical);
    ClassicState ss;
    ClassicCount counted;
    std::size_t n = 0;
    for (auto _ : state) {
        for (std::string_view l : lines) scanwords(ss, counted, l);
        benchmark::DoNotOptimize(counted.cut[0].max);
        n += lines.size();
    }
    state.counters["per_line"] = per(static_cast<double>(n));
}
BENCHMARK(BM_scanwords);

// The walk of the scan and the pass: every line of a text in memory, in one stream, with the scan's
// G handling and nothing done at the end of a line.
void BM_walklines(benchmark::State &state) {
    std::string text = program(100000, false);
    const std::size_t size = text.size();
    text.append(TextFile::slack, '\0');
    float x = 0, y = 0, z = 0;
    int rcode = 0;
    std::size_t n = 0;
    for (auto _ : state) {
        const char *s = text.data();
        walklines<true>(
            s, text.data() + size, x, y, z, [&](char c0, char c1) { rcode += gmotion(c0, c1); },
            [&](unsigned, std::string_view) {
                n++;
                return true;
            });
        benchmark::DoNotOptimize(x + y + z);
    }
    benchmark::DoNotOptimize(rcode);
    state.counters["per_line"] = per(static_cast<double>(n));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_walklines);

void BM_wordvalue(benchmark::State &state) {
    const std::string_view texts[] = {"123.456", "-78.9", "10.", "123456", "0.005", "1,5", " 7.", "-12.3456 "};
    std::size_t n = 0;
    for (auto _ : state) {
        for (std::string_view t : texts) benchmark::DoNotOptimize(wordvalue(t.data(), t.size()));
        n += std::size(texts);
    }
    state.counters["per_value"] = per(static_cast<double>(n));
}
BENCHMARK(BM_wordvalue);

// The slow path: more digits than a double holds exactly.
void BM_wordvalue_long(benchmark::State &state) {
    const std::string_view t = "3.14159265358979323846";
    for (auto _ : state) benchmark::DoNotOptimize(wordvalue(t.data(), t.size()));
    state.counters["per_value"] = per(static_cast<double>(state.iterations()));
}
BENCHMARK(BM_wordvalue_long);

// A view like the fitted isometric one of a 250 x 180 mm part on 640 x 480.
ViewState isoview() {
    ViewState vs;
    vs.maxh = 639, vs.maxv = 479;
    vs.resh = 319.5f, vs.resv = 239.5f;
    vs.xc = 125, vs.yc = 90, vs.zc = -5;
    vs.scf = 1.7f, vs.scfzz = 1.7f;
    vs.xaxisdh = 0.866f, vs.xaxisdv = -0.5f, vs.yaxisdh = 0.866f, vs.yaxisdv = 0.5f;
    return vs;
}

void BM_projxyz(benchmark::State &state) {
    ViewState vs = isoview();
    float x = 10, y = 20, z = -3;
    for (auto _ : state) {
        projxyz(vs, x, y, z);
        benchmark::DoNotOptimize(vs.dh);
        benchmark::DoNotOptimize(vs.dv);
        x += 0.25f;
    }
    state.counters["per_point"] = per(static_cast<double>(state.iterations()));
}
BENCHMARK(BM_projxyz);

// Segments of a few pixels inside the screen, as a dense tool path draws them.
void BM_lineto_short(benchmark::State &state) {
    Screen s(640, 480);
    std::vector<std::pair<int, int>> pts;
    std::uint32_t r = 7;
    int x = 320, y = 240;
    for (int k = 0; k < 4096; k++) {
        r = r * 1103515245u + 12345u;
        x = std::clamp(x + static_cast<int>((r >> 8) % 17) - 8, 0, 639);
        y = std::clamp(y + static_cast<int>((r >> 20) % 17) - 8, 0, 479);
        pts.emplace_back(x, y);
    }
    std::size_t n = 0;
    for (auto _ : state) {
        for (auto [px, py] : pts) s.lineto(px, py);
        n += pts.size();
    }
    benchmark::DoNotOptimize(s.pixels()[0]);
    state.counters["per_segment"] = per(static_cast<double>(n));
}
BENCHMARK(BM_lineto_short);

// Long lines from far off the screen across it (arg 1), or past a corner of it without a visible
// pixel, which only the exact clipping can tell (arg 0).
void BM_lineto_clipped(benchmark::State &state) {
    Screen s(640, 480);
    const bool across = state.range(0) != 0;
    const std::int64_t far = 1 << 20;
    std::size_t n = 0;
    std::int64_t k = 0;
    for (auto _ : state) {
        k = (k + 37) % 400;
        if (across) {
            s.moveto(-far, -far + k);
            s.lineto(far, far - k);
        } else {
            s.moveto(-far, 10 + k);
            s.lineto(10 + k, -far);
        }
        n++;
    }
    benchmark::DoNotOptimize(s.pixels()[0]);
    state.counters["per_segment"] = per(static_cast<double>(n));
}
BENCHMARK(BM_lineto_clipped)->Arg(1)->Arg(0)->ArgNames({"across"});

}  // namespace

BENCHMARK_MAIN();
