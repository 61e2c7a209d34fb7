// How soon a running way returns once its token is cancelled, on a large picture (24 MP for the
// figures in bench/cancel_results.md). Not a Google Benchmark: each repeat cancels one run at a
// different point of it, and the figure is the time from Cancel() to the way's return.
//
//   bench_cancel_latency picture.bmp [repeats] [way ...]
//
// For each way: one run to the end, reporting its time and its mapping stage's, the rows it
// counted, the longest
// stretch with no count (start and end included: stages that only look at the token show here
// too) and the longest between two counts (a bound on the wait in the loops that count); then
// `repeats` runs, the k-th cancelled at (k + 1/2) / repeats of the whole
// run's time from another thread, each giving the wait. Ways: fs (the refined palette made for
// Floyd-Steinberg, then Floyd-Steinberg), sierra-lite, pattern, riemersma, blue-noise,
// neuquant (its palette, plainly mapped), fs-measured (fs with the figures), alpha-fs (the
// palette with alpha and its Floyd-Steinberg; the picture's left third made clear to partly
// transparent). CANCEL_VERBOSE=1 prints each repeat: when it was cancelled, the rows done by
// then and the wait.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "imaging/BmpReader.h"
#include "imaging/cDIB.h"
#include "reduce/AlphaReduction.h"
#include "reduce/Reduction.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Way {
    std::string name;
    // Sets *remapMs to the time of the mapping or dither stage when the run finishes.
    std::function<Status(const CancelToken&, double* remapMs)> run;
};

ReductionSettings Refined(DitherMethod d, PaletteMethod p = PaletteMethod::Refined) {
    ReductionSettings s;
    s.palette = p;
    s.colors = 256;
    s.dither = d;
    s.threads = 2;
    return s;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s picture.bmp [repeats] [way ...]\n", argv[0]);
        return 2;
    }
    const int32_t repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const bool verbose = std::getenv("CANCEL_VERBOSE") != nullptr;
    Result<BmpReader::DecodedBmp> read = BmpReader::DecodeFile(argv[1], true);
    if (!read.value.bitmap) {
        std::fprintf(stderr, "cannot read %s: %s\n", argv[1], read.status.message().c_str());
        return 1;
    }
    const Bitmap& bm = *read.value.bitmap;
    const int32_t w = bm.width(), h = bm.height();
    cDIB picture;
    if (!picture.Create(w, h, 32)) return 1;
    for (int32_t y = 0; y < h; ++y)
        std::memcpy(picture.lpBits() + ptrdiff_t(y) * picture.BytesPerScanline(),
                    bm.bits() + ptrdiff_t(y) * bm.stride(), size_t(w) * 4);
    // A copy with straight alpha: the left third clear at the edge, rising to opaque.
    std::vector<uint8_t> alpha(size_t(w) * size_t(h) * 4);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = alpha.data() + (size_t(y) * size_t(w) + size_t(x)) * 4;
            std::memcpy(p, picture.lpBits() + ptrdiff_t(y) * picture.BytesPerScanline() + x * 4, 4);
            p[3] = uint8_t(std::min(255, x * 255 / std::max(1, w / 3)));
        }
    const PixelView32 alphaView{alpha.data(), ptrdiff_t(w) * 4, w, h};

    std::vector<Way> ways;
    auto reduce = [&](const std::string& name, ReductionSettings s) {
        ways.push_back({name, [&picture, s](const CancelToken& t, double* remapMs) {
                            Result<Reduction> r = Reduce(picture, s, t);
                            if (r.ok()) *remapMs = r.value.remapMs;
                            return r.status;
                        }});
    };
    reduce("fs", Refined(DitherMethod::FloydSteinberg));
    reduce("sierra-lite", Refined(DitherMethod::SierraLite));
    reduce("pattern", Refined(DitherMethod::Pattern));
    reduce("riemersma", Refined(DitherMethod::Riemersma));
    reduce("blue-noise", Refined(DitherMethod::BlueNoise));
    reduce("neuquant", Refined(DitherMethod::None, PaletteMethod::NeuQuant));
    ReductionSettings measured = Refined(DitherMethod::FloydSteinberg);
    measured.measure = true;
    reduce("fs-measured", measured);
    ways.push_back({"alpha-fs", [&alphaView](const CancelToken& t, double* remapMs) {
                        AlphaReductionSettings s;
                        s.dither = AlphaDither::FloydSteinberg;
                        Result<AlphaReduction> r = ReduceWithAlpha(alphaView, s, t);
                        if (r.ok()) *remapMs = r.value.remapMs;
                        return r.status;
                    }});
    std::vector<std::string> chosen(argv + std::min(argc, 3), argv + argc);

    std::printf("picture %d x %d, %d repeats\n", w, h, repeats);
    std::printf("%-12s %9s %9s %9s %12s %12s %12s %12s\n", "way", "whole ms", "remap ms", "rows",
                "longest gap", "gap between", "median wait", "max wait");
    for (const Way& way : ways) {
        if (!chosen.empty() && std::find(chosen.begin(), chosen.end(), way.name) == chosen.end())
            continue;
        // The whole run, with the time of every count of rows.
        std::mutex m;
        std::vector<Clock::time_point> counts;
        const CancelToken whole = CancelToken::Create([&](int64_t) {
            std::lock_guard<std::mutex> lock(m);
            counts.push_back(Clock::now());
        });
        const Clock::time_point start = Clock::now();
        double remapMs = 0;
        const Status done = way.run(whole, &remapMs);
        const Clock::time_point end = Clock::now();
        if (!done.ok()) {
            std::fprintf(stderr, "%s: %s\n", way.name.c_str(), done.message().c_str());
            return 1;
        }
        // The longest stretch with no count at all, and the longest between two counts (the
        // loops that count, without the stages before and after them).
        double gap = 0, between = 0;
        Clock::time_point last = start;
        for (size_t i = 0; i < counts.size(); ++i) {
            gap = std::max(gap, Ms(counts[i] - last));
            if (i > 0) between = std::max(between, Ms(counts[i] - last));
            last = counts[i];
        }
        gap = std::max(gap, Ms(end - last));
        const double wholeMs = Ms(end - start);

        std::vector<double> waits;
        for (int32_t k = 0; k < repeats; ++k) {
            const CancelToken token = CancelToken::Create();
            Clock::time_point returned;
            Status status;
            const Clock::time_point started = Clock::now();
            std::thread worker([&] {
                double ignored = 0;
                status = way.run(token, &ignored);
                returned = Clock::now();
            });
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(
                wholeMs * (double(k) + 0.5) / double(repeats)));
            const Clock::time_point cancelled = Clock::now();
            token.Cancel();
            worker.join();
            if (status.code() != ErrorCode::Cancelled) {
                std::printf("  %s: repeat %d finished before the cancel (%s)\n", way.name.c_str(),
                            k, status.ok() ? "ok" : status.message().c_str());
                continue;
            }
            waits.push_back(std::max(0.0, Ms(returned - cancelled)));
            if (verbose)
                std::printf("  %s: cancelled at %.0f ms, %lld rows done, returned after %.1f ms\n",
                            way.name.c_str(), Ms(cancelled - started),
                            static_cast<long long>(token.RowsDone()), waits.back());
        }
        std::printf("%-12s %9.0f %9.0f %9lld %12.1f %12.1f %12.1f %12.1f\n", way.name.c_str(),
                    wholeMs, remapMs, static_cast<long long>(whole.RowsDone()), gap, between,
                    Median(waits),
                    waits.empty() ? 0.0 : *std::max_element(waits.begin(), waits.end()));
        std::fflush(stdout);
    }
    return 0;
}
