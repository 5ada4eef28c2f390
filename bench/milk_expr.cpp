// Run of typical preset code blocks (a per-vertex block, for one vertex; a
// per-frame block; a loop) beside the same arithmetic written
// as plain C++ (the floor) and beside muparser, a bytecode interpreter over
// doubles, in one run; prints ns per run and the ratios ours/floor and
// ours/muparser.
#include <benchmark/benchmark.h>
#include <muParser.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>

#include "expr/milk_program.h"

namespace {

// The variables every case reads and writes.
struct Variables {
  // Each case starts from these values; Ours seeds its cells from a default Variables, so all
  // three implementations begin alike.
  double x = 0.25, y = 0.75, rad = 0.4, ang = 1.1, time = 12.5, bass = 1.2, treb = 0.9;
  double zoom = 1, rot = 0, dx = 0, dy = 0, q1 = 0.3, n = 0, s = 0, wave_r = 0, wave_g = 0;
};

using PlainFunction = void (*)(Variables&);

struct Case {
  const char* name;
  const char* code;
  const char* muparser;  // the same computation in muparser's syntax; nullptr: none (no loops)
  PlainFunction plain;
};

// The muparser text separates assignments with commas and writes if(above(…)) as ?: and pow as ^.
const Case kCases[] = {
    {"per vertex",
     "zoom = zoom + 0.05*sin(rad*10 + time); rot = rot + 0.02*cos(ang*3 - time*0.5);"
     "dx = if(above(x, 0.5), 0.01, -0.01)*bass; dy = 0.01*sin(y*6.28 + q1);",
     "zoom = zoom + 0.05*sin(rad*10 + time), rot = rot + 0.02*cos(ang*3 - time*0.5),"
     "dx = (x > 0.5 ? 0.01 : -0.01)*bass, dy = 0.01*sin(y*6.28 + q1)",
     [](Variables& v) {
       v.zoom = v.zoom + 0.05 * std::sin(v.rad * 10 + v.time);
       v.rot = v.rot + 0.02 * std::cos(v.ang * 3 - v.time * 0.5);
       v.dx = (v.x > 0.5 ? 0.01 : -0.01) * v.bass;
       v.dy = 0.01 * std::sin(v.y * 6.28 + v.q1);
     }},
    {"per frame",
     "wave_r = 0.5 + 0.5*sin(time*1.13); wave_g = 0.5 + 0.5*cos(time*0.71);"
     "q1 = if(above(bass, 1.1), q1*0.9 + 0.1, q1*0.95); rot = 0.01*sign(treb - 1);"
     "zoom = 1 + 0.1*pow(bass, 2) - 0.05*treb;",
     "wave_r = 0.5 + 0.5*sin(time*1.13), wave_g = 0.5 + 0.5*cos(time*0.71),"
     "q1 = (bass > 1.1 ? q1*0.9 + 0.1 : q1*0.95), rot = 0.01*sign(treb - 1),"
     "zoom = 1 + 0.1*bass^2 - 0.05*treb",
     [](Variables& v) {
       v.wave_r = 0.5 + 0.5 * std::sin(v.time * 1.13);
       v.wave_g = 0.5 + 0.5 * std::cos(v.time * 0.71);
       v.q1 = v.bass > 1.1 ? v.q1 * 0.9 + 0.1 : v.q1 * 0.95;
       // sign is spelled out here with the same three-way rule as MuSign, giving -1, 0 or 1.
       v.rot = 0.01 * (v.treb - 1 > 0 ? 1.0 : (v.treb - 1 < 0 ? -1.0 : 0.0));
       v.zoom = 1 + 0.1 * std::pow(v.bass, 2) - 0.05 * v.treb;
     }},
    {"loop of 64", "n = 0; s = 0; loop(64, s = s + n*0.5; n += 1);", nullptr,
     [](Variables& v) {
       v.n = 0;
       v.s = 0;
       for (int i = 0; i < 64; ++i) {
         // DoNotOptimize on each step stops the loop from being folded into its closed form;
         // afterwards s is 0.5·(0+…+63) = 1008 and n is 64.
         benchmark::DoNotOptimize(v.s = v.s + v.n * 0.5);
         v.n += 1;
       }
     }},
};

struct Timing {
  // A 0 means that implementation was not measured, and main then prints 0 for its ratio.
  double ours = 0, floor = 0, muparser = 0;  // ns per run
};

std::map<std::string, Timing>& Timings() {
  static std::map<std::string, Timing> timings;
  return timings;
}

// CPU time of the calling thread in ns: the machine may be shared.
double ThreadCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// For example, 2,000,000 ns over 100,000 iterations gives 20 ns; the guard returns 0 when the
// benchmark stopped before iterating.
double NsPerIteration(const benchmark::State& state, double startNs) {
  const double ns = ThreadCpuNs() - startNs;
  return state.iterations() > 0 ? ns / static_cast<double>(state.iterations()) : 0;
}

void Ours(benchmark::State& state, const Case* c) {
  sondrel::milk::Scope scope;
  const Variables initial;
  *scope.Cell("x") = initial.x;
  *scope.Cell("y") = initial.y;
  *scope.Cell("rad") = initial.rad;
  *scope.Cell("ang") = initial.ang;
  *scope.Cell("time") = initial.time;
  *scope.Cell("bass") = initial.bass;
  *scope.Cell("treb") = initial.treb;
  *scope.Cell("zoom") = initial.zoom;
  *scope.Cell("q1") = initial.q1;
  sondrel::milk::Program program;
  // A block that does not compile skips the benchmark with the compiler's reason and records no
  // timing.
  if (!program.Compile(c->code, scope)) {
    state.SkipWithError(program.Error().reason.c_str());
    return;
  }
  // The clock starts after setup, so only the loop is counted, along with the framework's
  // per-iteration overhead.
  const double start = ThreadCpuNs();
  for (auto _ : state) {
    program.Run();
    benchmark::ClobberMemory();
  }
  Timings()[c->name].ours = NsPerIteration(state, start);
}

void Floor(benchmark::State& state, const Case* c) {
  Variables variables;
  const double start = ThreadCpuNs();
  for (auto _ : state) {
    // Passing the address makes the compiler treat the struct as changed each iteration, so the
    // arithmetic cannot be hoisted out of the loop.
    benchmark::DoNotOptimize(&variables);
    c->plain(variables);
    benchmark::ClobberMemory();
  }
  Timings()[c->name].floor = NsPerIteration(state, start);
}

double MuSign(double a) { return a > 0 ? 1.0 : (a < 0 ? -1.0 : 0.0); }

void MuParser(benchmark::State& state, const Case* c) {
  Variables v;
  mu::Parser parser;
  // DefineVar binds pointers to v's fields, so Eval reads and writes v directly; v is declared
  // before the parser and therefore outlives it.
  try {
    parser.DefineVar("x", &v.x);
    parser.DefineVar("y", &v.y);
    parser.DefineVar("rad", &v.rad);
    parser.DefineVar("ang", &v.ang);
    parser.DefineVar("time", &v.time);
    parser.DefineVar("bass", &v.bass);
    parser.DefineVar("treb", &v.treb);
    parser.DefineVar("zoom", &v.zoom);
    parser.DefineVar("rot", &v.rot);
    parser.DefineVar("dx", &v.dx);
    parser.DefineVar("dy", &v.dy);
    parser.DefineVar("q1", &v.q1);
    parser.DefineVar("n", &v.n);
    parser.DefineVar("s", &v.s);
    parser.DefineVar("wave_r", &v.wave_r);
    parser.DefineVar("wave_g", &v.wave_g);
    parser.DefineFun("sign", MuSign);
    parser.SetExpr(c->muparser);
    // Evaluating once inside the try makes parse errors show up here as exceptions, before timing
    // starts.
    parser.Eval();
  } catch (const mu::Parser::exception_type& error) {
    state.SkipWithError(error.GetMsg().c_str());
    return;
  }
  const double start = ThreadCpuNs();
  for (auto _ : state) {
    benchmark::DoNotOptimize(parser.Eval());
  }
  Timings()[c->name].muparser = NsPerIteration(state, start);
}

}  // namespace

int main(int argc, char** argv) {
  for (const Case& c : kCases) {
    const std::string name = c.name;
    // Each registration holds a pointer into the static kCases array, which lives for as long as
    // the benchmarks can run.
    benchmark::RegisterBenchmark(("ours/" + name).c_str(), Ours, &c);
    benchmark::RegisterBenchmark(("floor/" + name).c_str(), Floor, &c);
    if (c.muparser != nullptr) {
      benchmark::RegisterBenchmark(("muparser/" + name).c_str(), MuParser, &c);
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\n%-16s %9s %9s %9s %11s %14s\n", "block (ns/run)", "ours", "floor", "muparser",
              "ours/floor", "ours/muparser");
  for (const Case& c : kCases) {
    const auto found = Timings().find(c.name);
    // A case whose benchmarks were all filtered out has no entry and gets no row.
    if (found == Timings().end()) continue;
    const Timing& timing = found->second;
    // A zero denominator prints 0 for the ratio; the loop case, which has no muparser form, shows
    // muparser 0 and ours/muparser 0.
    std::printf("%-16s %9.2f %9.2f %9.2f %11.2f %14.2f\n", c.name, timing.ours, timing.floor,
                timing.muparser, timing.floor > 0 ? timing.ours / timing.floor : 0,
                timing.muparser > 0 ? timing.ours / timing.muparser : 0);
  }
  return 0;
}
