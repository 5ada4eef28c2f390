// Evaluate of each on-equation preset beside the same arithmetic written as
// plain C++ (the floor) and beside muparser, a bytecode interpreter, in one
// run; prints ns per evaluation and the ratios ours/floor and ours/muparser.
#include <benchmark/benchmark.h>
#include <muParser.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>

#include "expr/expression.h"
#include "platform/random.h"

namespace {

// Every preset's variables, set the way a layer sets them before a frame:
// beat and impact are 1, so that the branches that draw random numbers run.
struct Variables {
  // on, t and once start at 0, so Once's first evaluation gives on = 1, and Every 3rd Frame's
  // gives on = 1 because t = 0 is below 1.
  float on = 0, t = 0, once = 0, beat = 1, impact = 1;
};

// rand(x) for the x of the presets (0 < x * 8192 < 2^31), as the language
// defines it: two draws, R = r1 * 65536 + r2, (R % n) / 8192.
float PlainRand(float x) {
  // For rand(50), n = 50 * 8192 = 409600, so the result lies between 0 and 409599 / 8192, just
  // under 50; for rand(1), n = 8192 and the result is below 1.
  const int32_t n = static_cast<int32_t>(x * 8192.0f);
  // Two statements fix the order of the draws, r1 first; inside one expression the order of the
  // two calls would be unspecified.
  const int64_t r1 = sondrel::Random::Draw();
  const int64_t r2 = sondrel::Random::Draw();
  // The product with 1 / 8192 is taken in double and only then narrowed to float.
  return static_cast<float>(static_cast<double>((r1 * 65536 + r2) % n) * 0.0001220703125);
}

// The quotient is truncated toward zero by the int32_t cast, so the result takes the sign of a: 4
// % 3 gives 4 - 1 * 3 = 1, and -4 % 3 gives -4 + 3 = -1. A zero divisor returns a.
float PlainRemainder(float a, float b) {
  return b == 0 ? a : a - static_cast<float>(static_cast<int32_t>(a / b)) * b;
}

// muparser calls back with doubles; these round through the float functions so that its results
// match ours and the floor's.
double MuRand(double x) { return PlainRand(static_cast<float>(x)); }
double MuRemainder(double a, double b) {
  return PlainRemainder(static_cast<float>(a), static_cast<float>(b));
}

using PlainFunction = void (*)(Variables&);

// One preset written three ways: the language's equation, muparser's equivalent, and the plain C++
// floor.
struct Preset {
  const char* name;
  const char* equation;
  const char* muparser;  // the same computation in muparser's syntax
  PlainFunction plain;
};

const Preset kPresets[] = {
    {"Always On", "on=1", "on=1", [](Variables& v) { v.on = 1; }},
    {"Always Off", "on=0", "on=0", [](Variables& v) { v.on = 0; }},
    {"Once", "on=if(once,0,1);once=1;", "on=(once>0?0:1),once=1",
     [](Variables& v) {
       v.on = v.once > 0 ? 0.0f : 1.0f;
       v.once = 1;
     }},
    {"Impact On", "on=impact", "on=impact", [](Variables& v) { v.on = v.impact; }},
    {"Beat On", "on=beat", "on=beat", [](Variables& v) { v.on = v.beat; }},
    {"Impact On (lasting)", "on=if(impact,rand(50),on-1)", "on=(impact>0?rand(50):on-1)",
     [](Variables& v) {
       // The draw comes before the test; with impact held at 1, the drawn value is always the one
       // kept.
       const float r = PlainRand(50);
       v.on = v.impact > 0 ? r : v.on - 1;
     }},
    {"Beat On (lasting)", "on=if(beat,rand(50),on-1)", "on=(beat>0?rand(50):on-1)",
     [](Variables& v) {
       const float r = PlainRand(50);
       v.on = v.beat > 0 ? r : v.on - 1;
     }},
    {"Impact Off", "on=if(impact,0,1)", "on=(impact>0?0:1)",
     [](Variables& v) { v.on = v.impact > 0 ? 0.0f : 1.0f; }},
    {"Beat Off", "on=if(beat,0,1)", "on=(beat>0?0:1)",
     [](Variables& v) { v.on = v.beat > 0 ? 0.0f : 1.0f; }},
    {"Impact Off (lasting)", "on=if(impact,-rand(50),on+1)", "on=(impact>0?-rand(50):on+1)",
     [](Variables& v) {
       const float r = -PlainRand(50);
       v.on = v.impact > 0 ? r : v.on + 1;
     }},
    {"Beat Off (lasting)", "on=if(beat,-rand(50),on+1)", "on=(beat>0?-rand(50):on+1)",
     [](Variables& v) {
       const float r = -PlainRand(50);
       v.on = v.beat > 0 ? r : v.on + 1;
     }},
    {"Every 2nd Frame", "on=if(on,0,1)", "on=(on>0?0:1)",
     [](Variables& v) { v.on = v.on > 0 ? 0.0f : 1.0f; }},
    {"Every 3rd Frame", "on=if(t<1,1,0);t=(t+1)%3;", "on=(t<1?1:0),t=(t+1)%3",
     [](Variables& v) {
       // 1 - t > 0 is the same test as t < 1. Starting at t = 0, t cycles 0, 1, 2, 0 and on cycles
       // 1, 0, 0, 1.
       v.on = 1 - v.t > 0 ? 1.0f : 0.0f;
       v.t = PlainRemainder(v.t + 1, 3);
     }},
    {"Every 10th Frame", "on=if(t<1,1,0);t=(t+1)%10;", "on=(t<1?1:0),t=(t+1)%10",
     [](Variables& v) {
       v.on = 1 - v.t > 0 ? 1.0f : 0.0f;
       v.t = PlainRemainder(v.t + 1, 10);
     }},
    {"Random", "on=if(rand(1)>.5,1,0)", "on=(rand(1)>0.5?1:0)",
     [](Variables& v) { v.on = PlainRand(1) - 0.5f > 0 ? 1.0f : 0.0f; }},
};

// A figure stays 0 when its benchmark was skipped or filtered out, and the ratios that divide by
// it then print 0.
struct Timing {
  double ours = 0, floor = 0, muparser = 0;  // ns per evaluation
};

std::map<std::string, Timing>& Timings() {
  static std::map<std::string, Timing> timings;
  return timings;
}

// CPU time of the calling thread in ns: the machine may be shared, and time
// spent preempted says nothing about the evaluator.
double ThreadCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// Zero iterations gives 0 instead of a division by zero.
double NsPerIteration(const benchmark::State& state, double startNs) {
  const double ns = ThreadCpuNs() - startNs;
  return state.iterations() > 0 ? ns / static_cast<double>(state.iterations()) : 0;
}

void Ours(benchmark::State& state, const Preset* preset) {
  sondrel::Expression expression;
  expression.Compile(preset->equation);
  if (!expression.IsCompiled()) {
    state.SkipWithError("does not compile");
    return;
  }
  // beat and impact are set once before the loop, so every evaluation sees them at 1.
  const Variables initial;
  expression.SetVariable("beat", initial.beat);
  expression.SetVariable("impact", initial.impact);
  const double start = ThreadCpuNs();
  for (auto _ : state) {
    expression.Evaluate();
    benchmark::ClobberMemory();
  }
  Timings()[preset->name].ours = NsPerIteration(state, start);
}

void Floor(benchmark::State& state, const Preset* preset) {
  Variables variables;
  const double start = ThreadCpuNs();
  for (auto _ : state) {
    // This keeps the compiler from folding the preset's arithmetic across iterations into a
    // constant.
    benchmark::DoNotOptimize(&variables);
    preset->plain(variables);
    benchmark::ClobberMemory();
  }
  Timings()[preset->name].floor = NsPerIteration(state, start);
}

void MuParser(benchmark::State& state, const Preset* preset) {
  // muparser binds these by address. They are declared before the parser, so they outlive it.
  double on = 0, t = 0, once = 0, beat = 1, impact = 1;
  mu::Parser parser;
  try {
    parser.DefineVar("on", &on);
    parser.DefineVar("t", &t);
    parser.DefineVar("once", &once);
    parser.DefineVar("beat", &beat);
    parser.DefineVar("impact", &impact);
    parser.DefineFun("rand", MuRand, false);
    // With this, % binds as tightly as * and / and groups left to right, as in the language's
    // equations.
    parser.DefineOprt("%", MuRemainder, mu::prMUL_DIV, mu::oaLEFT, false);
    parser.SetExpr(preset->muparser);
    // A first evaluation inside the try makes an error in the expression throw here, before
    // timing, so the benchmark is skipped with muparser's message.
    parser.Eval();
  } catch (const mu::Parser::exception_type& error) {
    state.SkipWithError(error.GetMsg().c_str());
    return;
  }
  const double start = ThreadCpuNs();
  for (auto _ : state) {
    benchmark::DoNotOptimize(parser.Eval());
  }
  Timings()[preset->name].muparser = NsPerIteration(state, start);
}

}  // namespace

int main(int argc, char** argv) {
  // Each preset gets three benchmarks that share its name. The preset pointer stays valid because
  // kPresets has static storage.
  for (const Preset& preset : kPresets) {
    const std::string name = preset.name;
    benchmark::RegisterBenchmark(("ours/" + name).c_str(), Ours, &preset);
    benchmark::RegisterBenchmark(("floor/" + name).c_str(), Floor, &preset);
    benchmark::RegisterBenchmark(("muparser/" + name).c_str(), MuParser, &preset);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\n%-22s %9s %9s %9s %11s %14s\n", "preset (ns/evaluation)", "ours", "floor",
              "muparser", "ours/floor", "ours/muparser");
  // The table is walked in the order of kPresets rather than in the map's alphabetical order. A
  // preset with no recorded timing is left out of the table.
  for (const Preset& preset : kPresets) {
    const auto found = Timings().find(preset.name);
    if (found == Timings().end()) continue;
    const Timing& timing = found->second;
    std::printf("%-22s %9.2f %9.2f %9.2f %11.2f %14.2f\n", preset.name, timing.ours, timing.floor,
                timing.muparser, timing.floor > 0 ? timing.ours / timing.floor : 0,
                timing.muparser > 0 ? timing.ours / timing.muparser : 0);
  }
  return 0;
}
