// Nanoseconds per call of $power against the plain repeated-multiplication loop.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "plain_loop_power.hpp"
#include "power.hpp"

namespace {

template <std::int32_t (*compute)(std::int32_t, std::int32_t)>
void time_power(benchmark::State& state) {
  std::int32_t base = 3;
  auto exponent = static_cast<std::int32_t>(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(base);
    benchmark::DoNotOptimize(exponent);
    benchmark::DoNotOptimize(compute(base, exponent));
  }
}

void square_and_multiply(benchmark::State& state) { time_power<$power>(state); }
void plain_loop(benchmark::State& state) { time_power<plain_loop_power>(state); }

}  // namespace

BENCHMARK(square_and_multiply)->Arg(10)->Arg(1000)->Arg(1000000)->Arg(2147483647);
BENCHMARK(plain_loop)->Arg(10)->Arg(1000)->Arg(1000000);
// About two seconds a call: a few calls are plenty.
BENCHMARK(plain_loop)->Arg(2147483647)->Iterations(3);

BENCHMARK_MAIN();
