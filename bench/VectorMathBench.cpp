// The vector layer against the plain loops the engine would otherwise write.
// Each operation is registered twice, as <op>/vector/<n> and <op>/scalar/<n>,
// at block sizes 64, 512 and 4096. The scalar loops are ordinary C++ built
// with the same flags, so the compiler is free to vectorise them too: the
// comparison shows what the layer costs or gains over writing the loop inline.

#include "dsp/VectorMath.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace
{
namespace vec = kestrun::vec;
using vec::Length;

using Kernel = void (*) (const float* a, const float* b, const float* c, float* dst, Length n);
using ReductionKernel = float (*) (const float* src, Length n);

// A closed interval for the uniform input distributions.
struct Range
{
    float low, high;
};

/** Inputs a, b and c drawn from the given ranges, plus an output buffer. */
struct Block
{
    // Seeds 1, 2 and 3 give a, b and c different contents; c is drawn from ra, the same range as
    // a. The output starts at zero.
    Block (Length n, Range ra, Range rb)
        : a (values (n, ra, 1)), b (values (n, rb, 2)), c (values (n, ra, 3)), out (static_cast<std::size_t> (n), 0.0f)
    {
        // Make the buffers visible to the optimiser as escaped, so results
        // written to them are never treated as dead.
        benchmark::DoNotOptimize (a.data());
        benchmark::DoNotOptimize (b.data());
        benchmark::DoNotOptimize (c.data());
        benchmark::DoNotOptimize (out.data());
    }

    // A fixed seed makes every run produce the same inputs.
    static std::vector<float> values (Length n, Range range, unsigned seed)
    {
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> spread (range.low, range.high);
        std::vector<float> v (static_cast<std::size_t> (n));
        for (auto& x : v)
            x = spread (rng);
        return v;
    }

    std::vector<float> a, b, c, out;
};

// Calls the kernel on the same block once per iteration, so the inputs stay warm in cache at these
// sizes.
void runElementwise (benchmark::State& state, Kernel kernel, Range ra, Range rb)
{
    const Length n = state.range (0);
    Block block (n, ra, rb);
    for ([[maybe_unused]] auto _ : state)
    {
        kernel (block.a.data(), block.b.data(), block.c.data(), block.out.data(), n);
        // ClobberMemory keeps the stores to out from being dropped or moved out of the loop.
        benchmark::ClobberMemory();
    }
    // Items are counted as samples. For example, 1000 iterations at n = 512 report 512000 items.
    state.SetItemsProcessed (state.iterations() * n);
}

// Only a is passed to the kernel; b and c are built and left unused.
void runReduction (benchmark::State& state, ReductionKernel kernel, Range range)
{
    const Length n = state.range (0);
    Block block (n, range, range);
    for ([[maybe_unused]] auto _ : state)
    {
        auto result = kernel (block.a.data(), n);
        // The returned float has to escape through DoNotOptimize, because a reduction writes
        // nothing to memory.
        benchmark::DoNotOptimize (result);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * n);
}

constexpr Range kAudio { -1.0f, 1.0f };
// The lower bound of 0.001 keeps ln, squareRoot and the power cases away from zero and negative
// inputs.
constexpr Range kPositive { 0.001f, 4.0f };
// Exponents of -2 to 2 on bases up to 4 give results between 1/16 and 16, plus the small-base
// extremes near 0.001.
constexpr Range kExponent { -2.0f, 2.0f };
constexpr float kPowerConstant = 1.7f;

struct ElementwiseCase
{
    const char* name;
    // rb is passed for every case, but only the two-input kernels read b.
    Range ra, rb;
    Kernel vector, scalar;
};

// Every lambda takes the full Kernel signature and leaves unused pointers unnamed. Sixteen cases
// become 32 names, each at three sizes.
const ElementwiseCase kElementwise[] = {
    { "add", kAudio, kAudio,
      [] (const float* a, const float* b, const float*, float* d, Length n) { vec::add (a, b, d, n); },
      [] (const float* a, const float* b, const float*, float* d, Length n) { for (Length i = 0; i < n; ++i) d[i] = a[i] + b[i]; } },
    { "addInPlace", kAudio, kAudio,
      [] (const float*, const float* b, const float*, float* d, Length n) { vec::add (d, b, d, n); },
      [] (const float*, const float* b, const float*, float* d, Length n) { for (Length i = 0; i < n; ++i) d[i] += b[i]; } },
    { "multiply", kAudio, kAudio,
      [] (const float* a, const float* b, const float*, float* d, Length n) { vec::multiply (a, b, d, n); },
      [] (const float* a, const float* b, const float*, float* d, Length n) { for (Length i = 0; i < n; ++i) d[i] = a[i] * b[i]; } },
    { "multiplyAdd", kAudio, kAudio,
      [] (const float* a, const float* b, const float* c, float* d, Length n) { vec::multiplyAdd (a, b, c, d, n); },
      [] (const float* a, const float* b, const float* c, float* d, Length n) { for (Length i = 0; i < n; ++i) d[i] = a[i] * b[i] + c[i]; } },
    { "clamp", { -2.0f, 2.0f }, kAudio,
      [] (const float* a, const float*, const float*, float* d, Length n) { vec::clamp (a, -1.0f, 1.0f, d, n); },
      [] (const float* a, const float*, const float*, float* d, Length n) { for (Length i = 0; i < n; ++i) d[i] = std::min (std::max (a[i], -1.0f), 1.0f); } },
    { "exp", { -8.0f, 8.0f }, kAudio,
      [] (const float* a, const float*, const float*, float* d, Length n) { vec::exp (a, d, n); },
      [] (const float* a, const float*, const float*, float* d, Length n) { for (Length i = 0; i < n; ++i) d[i] = std::exp (a[i]); } },
    { "ln", kPositive, kAudio,
      [] (const float* a, const float*, const float*, float* d, Length n) { vec::ln (a, d, n); },
      [] (const float* a, const float*, const float*, float* d, Length n) { for (Length i = 0; i < n; ++i) d[i] = std::log (a[i]); } },
    { "tanh", { -3.0f, 3.0f }, kAudio,
      [] (const float* a, const float*, const float*, float* d, Length n) { vec::tanh (a, d, n); },
      [] (const float* a, const float*, const float*, float* d, Length n) { for (Length i = 0; i < n; ++i) d[i] = std::tanh (a[i]); } },
    { "sin", { -3.14159265f, 3.14159265f }, kAudio,
      [] (const float* a, const float*, const float*, float* d, Length n) { vec::sin (a, d, n); },
      [] (const float* a, const float*, const float*, float* d, Length n) { for (Length i = 0; i < n; ++i) d[i] = std::sin (a[i]); } },
    { "power", kPositive, kExponent,
      [] (const float* a, const float* b, const float*, float* d, Length n) { vec::power (a, b, d, n); },
      [] (const float* a, const float* b, const float*, float* d, Length n) { for (Length i = 0; i < n; ++i) d[i] = std::pow (a[i], b[i]); } },
    { "powerConstant", kPositive, kAudio,
      [] (const float* a, const float*, const float*, float* d, Length n) { vec::powerConstant (a, kPowerConstant, d, n); },
      [] (const float* a, const float*, const float*, float* d, Length n) { for (Length i = 0; i < n; ++i) d[i] = std::pow (a[i], kPowerConstant); } },
    { "squareRoot", kPositive, kAudio,
      [] (const float* a, const float*, const float*, float* d, Length n) { vec::squareRoot (a, d, n); },
      [] (const float* a, const float*, const float*, float* d, Length n) { for (Length i = 0; i < n; ++i) d[i] = std::sqrt (a[i]); } },
    { "floor", { -100.0f, 100.0f }, kAudio,
      [] (const float* a, const float*, const float*, float* d, Length n) { vec::floor (a, d, n); },
      [] (const float* a, const float*, const float*, float* d, Length n) { for (Length i = 0; i < n; ++i) d[i] = std::floor (a[i]); } },
    { "round", { -100.0f, 100.0f }, kAudio,
      [] (const float* a, const float*, const float*, float* d, Length n) { vec::round (a, d, n); },
      [] (const float* a, const float*, const float*, float* d, Length n) { for (Length i = 0; i < n; ++i) d[i] = std::round (a[i]); } },
    { "fraction", { -100.0f, 100.0f }, kAudio,
      [] (const float* a, const float*, const float*, float* d, Length n) { vec::fraction (a, d, n); },
      [] (const float* a, const float*, const float*, float* d, Length n) { for (Length i = 0; i < n; ++i) d[i] = a[i] - std::trunc (a[i]); } },
    { "ramp", kAudio, kAudio,
      [] (const float*, const float*, const float*, float* d, Length n) { vec::ramp (d, n, 0.25f, 0.001f); },
      [] (const float*, const float*, const float*, float* d, Length n) { for (Length i = 0; i < n; ++i) d[i] = 0.25f + 0.001f * static_cast<float> (i); } },
};

struct ReductionCase
{
    const char* name;
    Range range;
    ReductionKernel vector, scalar;
};

// Cases that produce two outputs fold them into one float, so a single value can be passed to
// DoNotOptimize.
const ReductionCase kReductions[] = {
    { "maximumAbsolute", kAudio,
      [] (const float* a, Length n) { return vec::maximumAbsolute (a, n); },
      [] (const float* a, Length n)
      {
          // Starting at zero is sound because absolute values are never negative; an empty input
          // returns 0.
          float best = 0.0f;
          for (Length i = 0; i < n; ++i)
              best = std::max (best, std::fabs (a[i]));
          return best;
      } },
    { "minimum", kAudio,
      [] (const float* a, Length n) { return vec::minimum (a, n); },
      [] (const float* a, Length n)
      {
          // An empty input returns INFINITY.
          float best = INFINITY;
          for (Length i = 0; i < n; ++i)
              best = std::min (best, a[i]);
          return best;
      } },
    { "minimumAndMaximum", kAudio,
      [] (const float* a, Length n)
      {
          // These starting values are only placeholders, since the vector call is expected to
          // overwrite both.
          float low = 0.0f, high = 0.0f;
          vec::minimumAndMaximum (a, n, low, high);
          return low + high;
      },
      [] (const float* a, Length n)
      {
          // Starting at the infinities lets the first element set both bounds.
          float low = INFINITY, high = -INFINITY;
          for (Length i = 0; i < n; ++i)
          {
              low = std::min (low, a[i]);
              high = std::max (high, a[i]);
          }
          return low + high;
      } },
    { "maximumWithIndex", kAudio,
      [] (const float* a, Length n)
      {
          Length index = 0;
          const auto best = vec::maximumWithIndex (a, n, index);
          return best + static_cast<float> (index);
      },
      [] (const float* a, Length n)
      {
          float best = -INFINITY;
          // The strict comparison keeps the first index of a tied maximum; an empty input leaves
          // the index at -1.
          Length index = -1;
          for (Length i = 0; i < n; ++i)
          {
              if (a[i] > best)
              {
                  best = a[i];
                  index = i;
              }
          }
          return best + static_cast<float> (index);
      } },
    { "sum", kAudio,
      [] (const float* a, Length n) { return vec::sum (a, n); },
      [] (const float* a, Length n)
      {
          // The scalar sum accumulates in double and rounds to float only once, at the end.
          double total = 0.0;
          for (Length i = 0; i < n; ++i)
              total += a[i];
          return static_cast<float> (total);
      } },
};

// Every registered benchmark runs at block sizes 64, 512 and 4096.
void addSizes (benchmark::internal::Benchmark* b) { b->Arg (64)->Arg (512)->Arg (4096); }

// Elementwise and reduction benchmarks share the name/variant pattern and go through different
// runners: 32 elementwise names and 10 reduction names, each at three sizes.
bool registerAll()
{
    for (const auto& c : kElementwise)
    {
        addSizes (benchmark::RegisterBenchmark ((std::string (c.name) + "/vector").c_str(), runElementwise, c.vector, c.ra, c.rb));
        addSizes (benchmark::RegisterBenchmark ((std::string (c.name) + "/scalar").c_str(), runElementwise, c.scalar, c.ra, c.rb));
    }
    for (const auto& c : kReductions)
    {
        addSizes (benchmark::RegisterBenchmark ((std::string (c.name) + "/vector").c_str(), runReduction, c.vector, c.range));
        addSizes (benchmark::RegisterBenchmark ((std::string (c.name) + "/scalar").c_str(), runReduction, c.scalar, c.range));
    }
    return true;
}

// Initialising this namespace-scope constant registers everything during static initialisation,
// before the benchmark main runs.
[[maybe_unused]] const bool registered = registerAll();
} // namespace
