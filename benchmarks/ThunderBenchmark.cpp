// Costs of the bolt and the pool on real Allegro memory bitmaps: making one
// bolt, one progressive update of six bolts, and the full replay after a clear.
#include <allegro.h>
#include <benchmark/benchmark.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "ThunderList.h"

namespace {

const int poolSize = 6;
const unsigned seed = 12345;

struct BitmapDeleter {
    void operator()(BITMAP* bitmap) const { destroy_bitmap(bitmap); }
};
using Bitmap = std::unique_ptr<BITMAP, BitmapDeleter>;

Bitmap blankBitmap(int width, int height) {
    Bitmap bitmap(create_bitmap(width, height));
    if (bitmap)
        clear_bitmap(bitmap.get());
    return bitmap;
}

// A pool of six bolts that has taken `steps` updates since they started.
std::unique_ptr<ThunderList> poolAfter(BITMAP* bitmap, int steps) {
    auto pool = std::make_unique<ThunderList>(poolSize, bitmap->w, bitmap->h);
    for (int i = 0; i < poolSize; ++i)
        pool->add();
    for (int i = 0; i < steps; ++i)
        pool->update(bitmap);
    return pool;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void boltGeneration(benchmark::State& state) {
    const int height = static_cast<int>(state.range(1));
    const ThunderList sizeSetter(0, static_cast<int>(state.range(0)), height);
    std::srand(seed);
    for (auto _ : state) {
        Thunder thunder;
        benchmark::DoNotOptimize(&thunder);
    }
}

// A pool's bolts finish after height + 1 updates and are then replaced, which
// would mix bolt generation into the figure; so a fresh pool is made, off the
// clock, well before that.
void progressiveUpdate(benchmark::State& state) {
    const int height = static_cast<int>(state.range(1));
    const int updatesPerPool = height / 2;
    const Bitmap bitmap = blankBitmap(static_cast<int>(state.range(0)), height);
    std::srand(seed);
    auto pool = poolAfter(bitmap.get(), 1);  // the first update replays, later ones do not
    int updates = 0;
    for (auto _ : state) {
        if (updates == updatesPerPool) {
            state.PauseTiming();
            pool = poolAfter(bitmap.get(), 1);
            updates = 0;
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(pool->update(bitmap.get()));
        ++updates;
    }
}

// Six bolts at their last row, the picture cleared, then the one update that
// replays everything they have drawn.
void fullReplay(benchmark::State& state) {
    const int height = static_cast<int>(state.range(1));
    const Bitmap bitmap = blankBitmap(static_cast<int>(state.range(0)), height);
    std::srand(seed);
    for (auto _ : state) {
        const auto pool = poolAfter(bitmap.get(), height - 1);
        clear_bitmap(bitmap.get());
        pool->setRedraw();
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(pool->update(bitmap.get()));
        state.SetIterationTime(secondsSince(start));
    }
}

// The clear that comes before every replay, for comparison.
void clearBackBuffer(benchmark::State& state) {
    const int height = static_cast<int>(state.range(1));
    const Bitmap bitmap = blankBitmap(static_cast<int>(state.range(0)), height);
    for (auto _ : state) {
        clear_bitmap(bitmap.get());
        benchmark::ClobberMemory();
    }
}

// Screen width and height.
void screenSizes(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgNames({"w", "h"})->Args({800, 600})->Args({1920, 1080})->Args({3840, 2160});
}

BENCHMARK(boltGeneration)->Apply(screenSizes);
BENCHMARK(progressiveUpdate)->Apply(screenSizes);
BENCHMARK(fullReplay)->Apply(screenSizes)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(clearBackBuffer)->Apply(screenSizes)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // Memory bitmaps need Allegro started but no display.
    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
        std::fprintf(stderr, "thunder_benchmark: could not start Allegro: %s\n", allegro_error);
        return 1;
    }
    set_color_depth(32);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
