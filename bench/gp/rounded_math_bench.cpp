// The fast sine, cosine, square, cube, arctangent, cube root, logarithms and exponential next
// to the
// extended-precision
// library calls they stand in for, on arguments like those of evolved trees
// (magnitudes from 2^-10 to 2^40). Each fast call falls back to the library
// when its rounding check fails, as the engine does.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "gp/Random.h"
#include "gp/RoundedMath.h"

namespace korvane::gp {
namespace {

const std::vector<double>& Arguments() {
    static const std::vector<double> args = [] {
        GpRandom rng(7);
        std::vector<double> v;
        for (int i = 0; i < 4096; ++i) {
            const double x = std::ldexp(1.0 + rng.Uniform(), static_cast<int>(rng.Below(50)) - 10);
            v.push_back(rng.Below(2) ? -x : x);
        }
        return v;
    }();
    return args;
}

template <class F>
void Run(benchmark::State& state, F f) {
    const auto& args = Arguments();
    for (auto _ : state) {
        double sum = 0;
        for (double x : args) sum += f(x);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * args.size()));
}

void SinLibrary(benchmark::State& state) {
    Run(state, [](double x) { return static_cast<double>(sinl(x)); });
}
void SinFast(benchmark::State& state) {
    Run(state, [](double x) {
        double out;
        return SineCosineToDouble(x, false, out) ? out : static_cast<double>(sinl(x));
    });
}
// Two arguments at a time on the vector unit; declined ones take the single fast path.
void SinPairs(benchmark::State& state) {
    const auto& args = Arguments();
    for (auto _ : state) {
        double sum = 0;
        for (std::size_t i = 0; i + 2 <= args.size(); i += 2) {
            double out[2];
            const unsigned answered = SineCosinePairToDouble(&args[i], false, out);
            for (unsigned lane = 0; lane < 2; ++lane) {
                if (!(answered >> lane & 1) && !SineCosineToDouble(args[i + lane], false, out[lane]))
                    out[lane] = static_cast<double>(sinl(args[i + lane]));
                sum += out[lane];
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * args.size()));
}
void Pow3Library(benchmark::State& state) {
    Run(state, [](double x) { return static_cast<double>(expl(3.0L * logl(fabsl(x)))); });
}
void Pow3Fast(benchmark::State& state) {
    Run(state, [](double x) {
        double out;
        return PowerToDouble(x, 3, out) ? out : static_cast<double>(expl(3.0L * logl(fabsl(x))));
    });
}

void AtanLibrary(benchmark::State& state) {
    Run(state, [](double x) { return static_cast<double>(atanl(x)); });
}
void AtanFast(benchmark::State& state) {
    Run(state, [](double x) {
        double out;
        return ArctangentToDouble(x, out) ? out : static_cast<double>(atanl(x));
    });
}
// The cube root's exponent is the double nearest 1/3.
const long double kThird = static_cast<long double>(1.0 / 3.0);
void CbrtLibrary(benchmark::State& state) {
    Run(state, [](double x) { return static_cast<double>(expl(kThird * logl(fabsl(x)))); });
}
void CbrtFast(benchmark::State& state) {
    Run(state, [](double x) {
        double out;
        return CubeRootToDouble(x, out) ? out : static_cast<double>(expl(kThird * logl(fabsl(x))));
    });
}

void LnLibrary(benchmark::State& state) {
    Run(state, [](double x) { return static_cast<double>(logl(std::fabs(x))); });
}
void LnFast(benchmark::State& state) {
    Run(state, [](double x) {
        double out;
        return LogarithmToDouble(std::fabs(x), false, out) ? out : static_cast<double>(logl(std::fabs(x)));
    });
}
void Log10Library(benchmark::State& state) {
    Run(state, [](double x) { return static_cast<double>(log10l(std::fabs(x))); });
}
void Log10Fast(benchmark::State& state) {
    Run(state, [](double x) {
        double out;
        return LogarithmToDouble(std::fabs(x), true, out) ? out : static_cast<double>(log10l(std::fabs(x)));
    });
}

// Exponents of evolved trees' size; the library is slow on arguments that are doubles.
void ExpLibrary(benchmark::State& state) {
    Run(state, [](double x) { return static_cast<double>(expl(std::ldexp(x, -20))); });
}
void ExpFast(benchmark::State& state) {
    Run(state, [](double x) {
        const double t = std::ldexp(x, -20);
        double out;
        return ExponentialToDouble(t, out) ? out : static_cast<double>(expl(t));
    });
}

BENCHMARK(SinLibrary);
BENCHMARK(SinFast);
BENCHMARK(SinPairs);
BENCHMARK(Pow3Library);
BENCHMARK(Pow3Fast);
BENCHMARK(AtanLibrary);
BENCHMARK(AtanFast);
BENCHMARK(CbrtLibrary);
BENCHMARK(CbrtFast);
BENCHMARK(ExpLibrary);
BENCHMARK(ExpFast);
BENCHMARK(LnLibrary);
BENCHMARK(LnFast);
BENCHMARK(Log10Library);
BENCHMARK(Log10Fast);

}  // namespace
}  // namespace korvane::gp

BENCHMARK_MAIN();
