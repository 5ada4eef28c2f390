#include "expr/expression.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

#include "expr/builtins.h"
#include "platform/clock.h"
#include "platform/random.h"

namespace sondrel {
namespace {

// 2π and 1/(2π) as single-precision constants; the tables and their index
// are defined over exactly these values.
constexpr double kTwoPi = 6.2831855f;
constexpr double kInverseTwoPi = 0.15915494f;
constexpr double kTableStep = 0.0009765625;  // 1/1024 of a turn
constexpr int32_t kTableMask = Expression::kTableSize - 1;
constexpr double kRandomStep = 0.0001220703125;  // 1/8192
constexpr double kRandomScale = 8192;
constexpr double kEqualTolerance = 0.0001;

// Truncation toward zero to a 32-bit integer. NaN and values outside the
// 32-bit range give -2^31, as the processor's truncating conversion does, so
// that such arguments still pick a defined table entry and random range.
int32_t TruncateToInt32(double value) {
  if (value > -2147483649.0 && value < 2147483648.0) return static_cast<int32_t>(value);
  return std::numeric_limits<int32_t>::min();
}

// Truncating, not rounding: one step is a 1024th of a turn; -1 becomes 1023.
int32_t TableIndex(float x) {
  return TruncateToInt32(static_cast<double>(x) * Expression::kTableSize * kInverseTwoPi) &
         kTableMask;
}

// a - q * b with q = a / b truncated toward zero; a when b is 0. Computed in
// double precision and rounded once. Where a / b does not fit 32 bits the
// truncated quotient itself serves, so huge quotients still leave a remainder
// of at most |b| instead of garbage.
float Remainder(float a, float b) {
  // Counters and frame numbers are whole numbers: below 2^24 in magnitude a
  // quotient that is not whole lies at least 1 / |b| from the nearest whole
  // number, far beyond the double division's rounding, so the arithmetic
  // below gives exactly the integer remainder (an exact zero as +0). Zero
  // dividends keep their sign there, so they take the long way.
  constexpr float kWhole = 16777216.0f;  // 2^24
  if (std::fabs(a) < kWhole && std::fabs(b) < kWhole) {
    const auto wholeA = static_cast<int32_t>(a);
    const auto wholeB = static_cast<int32_t>(b);
    if (static_cast<float>(wholeA) == a && static_cast<float>(wholeB) == b && wholeA != 0 &&
        wholeB != 0) {
      return static_cast<float>(wholeA % wholeB);
    }
  }
  if (b == 0) return a;
  const double quotient = static_cast<double>(a) / b;
  const double q = (quotient > -2147483649.0 && quotient < 2147483648.0)
                       ? static_cast<double>(static_cast<int32_t>(quotient))
                       : std::trunc(quotient);
  return static_cast<float>(a - q * b);
}

// R modulo n, R = r1 * 65536 + r2 from two draws of the thread's generator.
// The remainder takes the sign of R, so it is never negative.
int32_t RandomRemainder(int32_t n) {
  const uint32_t r1 = Random::Draw();
  const uint32_t r2 = Random::Draw();
  const int32_t r = static_cast<int32_t>(r1 * 65536 + r2);  // below 2^31
  return r % n;
}

float Rand(float x) {
  const int32_t n = TruncateToInt32(x * kRandomScale);
  if (n == 0) return x;
  return static_cast<float>(static_cast<double>(RandomRemainder(n)) * kRandomStep);
}

float RandN(float x) {
  const int32_t n = TruncateToInt32((static_cast<double>(x) + x) * kRandomScale);
  if (n == 0) return x;
  return static_cast<float>(static_cast<double>(RandomRemainder(n)) * kRandomStep - x);
}

float Pow(float a, float b) { return static_cast<float>(std::pow(static_cast<double>(a), b)); }

// Entry k of each table is the sine or cosine of k × 2π / 1024, computed in
// double precision and rounded to single.
struct TrigTables {
  float sine[Expression::kTableSize];
  float cosine[Expression::kTableSize];
  TrigTables() {
    for (int k = 0; k < Expression::kTableSize; ++k) {
      const double angle = k * kTwoPi * kTableStep;
      sine[k] = static_cast<float>(std::sin(angle));
      cosine[k] = static_cast<float>(std::cos(angle));
    }
  }
};

const TrigTables& SharedTables() {
  static const TrigTables tables;  // built once, on first use, by whichever thread comes first
  return tables;
}

}  // namespace

Expression::Expression() : sine_(SharedTables().sine), cosine_(SharedTables().cosine) {
  Random::Seed(GetTickCount());
}

void Expression::SetVariable(std::string_view name, float value) {
  *variables_.FindOrCreate(name) = value;
}

float Expression::GetVariable(std::string_view name) { return *variables_.FindOrCreate(name); }

namespace {

// Operations whose step calls a library function or a helper that is not
// inlined; the others are a few instructions each.
bool CallsFunction(Opcode opcode) {
  switch (opcode) {
    case Opcode::kRemainder:
    case Opcode::kPower:
    case Opcode::kPow:
    case Opcode::kTan:
    case Opcode::kAtan:
    case Opcode::kLog:
    case Opcode::kLog10:
    case Opcode::kRand:
    case Opcode::kRandN:
      return true;
    default:
      return false;
  }
}

}  // namespace

// How many operands an operator or function takes from the stack.
int Arity(Opcode opcode) {
  if (const BuiltinFunction* function = FindBuiltin(opcode)) return function->arity;
  return opcode == Opcode::kNegate ? 1 : 2;
}

void Expression::PrepareSteps() {
  // The compile-time image of the stack: where each slot's value will be.
  struct Operand {
    const float* value;   // a cell, a constant or a stack slot
    float* target;        // the variable of a kPushCell
    bool steady = false;  // a variable's value, as it stood before the step
  };
  std::vector<Operand> stack;
  steps_.clear();
  callsFunction_ = false;
  const size_t slots = std::clamp<size_t>(code_.size(), 1, kStackSlots);
  stack_ = std::make_unique<float[]>(slots);
  for (Instruction& instruction : code_) {
    switch (instruction.opcode) {
      case Opcode::kPushConstant:
        stack.push_back({&instruction.constant, nullptr});
        break;
      case Opcode::kPushVariable:
        stack.push_back({instruction.cell, nullptr, true});
        break;
      case Opcode::kPushCell:
        stack.push_back({nullptr, instruction.cell});
        break;
      case Opcode::kAssign: {
        const float* value = stack.back().value;
        stack.pop_back();
        float* target = stack.back().target;
        // A value that the last step just computed is written straight into
        // the variable; any other value is copied.
        if (!steps_.empty() && steps_.back().result == value) {
          steps_.back().result = target;
        } else {
          steps_.push_back(Step{Opcode::kAssign, target, value});
        }
        break;
      }
      case Opcode::kSeparator:
        stack.resize(1);
        break;
      default: {
        callsFunction_ |= CallsFunction(instruction.opcode);
        const int arity = Arity(instruction.opcode);
        const size_t first = stack.size() - arity;
        Step step{instruction.opcode, &stack_[first], stack[first].value};
        if (step.opcode == Opcode::kIf && stack[first].steady) step.opcode = Opcode::kIfSteady;
        if (arity > 1) step.b = stack[first + 1].value;
        if (arity > 2) step.c = stack[first + 2].value;
        steps_.push_back(step);
        stack.resize(first);
        stack.push_back({step.result, nullptr});
        break;
      }
    }
  }
}

// One step. Steps whose operation calls a function run only with kCalls:
// without it they return false, with nothing done. Each step reads all its
// operands before it writes its result.
template <bool kCalls>
inline bool Expression::RunStep(const Step& step, const float* sine, const float* cosine) {
  const float a = *step.a;
  float& result = *step.result;
  switch (step.opcode) {
    case Opcode::kAssign:
      result = a;
      return true;
    case Opcode::kAdd:
      result = a + *step.b;
      return true;
    case Opcode::kSubtract:
      result = a - *step.b;
      return true;
    case Opcode::kMultiply:
      result = a * *step.b;
      return true;
    case Opcode::kDivide: {
      const float b = *step.b;
      result = b != 0 ? a / b : a;
      return true;
    }
    case Opcode::kNegate:
      result = -a;
      return true;
    case Opcode::kLess:
      result = *step.b - a;
      return true;
    case Opcode::kGreater:
      result = a - *step.b;
      return true;
    case Opcode::kSmaller: {
      const float b = *step.b;
      result = std::fabs(b) < std::fabs(a) ? b : a;
      return true;
    }
    case Opcode::kLarger: {
      const float b = *step.b;
      result = std::fabs(b) > std::fabs(a) ? b : a;
      return true;
    }
    case Opcode::kSin:
      result = sine[TableIndex(a)];
      return true;
    case Opcode::kCos:
      result = cosine[TableIndex(a)];
      return true;
    case Opcode::kAbs:
      result = std::fabs(a);
      return true;
    case Opcode::kAbsSin:
      result = std::fabs(sine[TableIndex(a)]);
      return true;
    case Opcode::kAbsCos:
      result = std::fabs(cosine[TableIndex(a)]);
      return true;
    case Opcode::kIf: {  // b when a > 0, else c
      // Chosen by a mask, not a branch: a computed condition may flip at
      // random ("rand(1)>.5").
      const uint32_t mask = 0u - static_cast<uint32_t>(a > 0);
      result = std::bit_cast<float>((std::bit_cast<uint32_t>(*step.b) & mask) |
                                    (std::bit_cast<uint32_t>(*step.c) & ~mask));
      return true;
    }
    case Opcode::kIfSteady:
      // A condition read from a variable mostly keeps its value from frame
      // to frame, or alternates ("on=if(on,0,1)"), which the processor
      // foresees: a branch then keeps the wait for the variable's last store
      // off the way to the result.
      result = a > 0 ? *step.b : *step.c;
      return true;
    case Opcode::kSign:
      result = a > 0 ? 1.0f : (a < 0 ? -1.0f : 0.0f);
      return true;
    case Opcode::kMin: {
      const float b = *step.b;
      result = b < a ? b : a;
      return true;
    }
    case Opcode::kMax: {
      const float b = *step.b;
      result = b > a ? b : a;
      return true;
    }
    case Opcode::kEqual:
      result = std::fabs(static_cast<double>(a) - *step.b) < kEqualTolerance ? 1.0f : 0.0f;
      return true;
    case Opcode::kBelow:
      result = a < *step.b ? 1.0f : 0.0f;
      return true;
    case Opcode::kAbove:
      result = a > *step.b ? 1.0f : 0.0f;
      return true;
    case Opcode::kRemainder:
      if constexpr (!kCalls) return false;
      result = Remainder(a, *step.b);
      return true;
    case Opcode::kPower:  // "^" is "pow"
    case Opcode::kPow:
      if constexpr (!kCalls) return false;
      result = Pow(a, *step.b);
      return true;
    case Opcode::kTan:
      if constexpr (!kCalls) return false;
      result = static_cast<float>(std::tan(static_cast<double>(a)));
      return true;
    case Opcode::kAtan:
      if constexpr (!kCalls) return false;
      result = static_cast<float>(std::atan(static_cast<double>(a)));
      return true;
    case Opcode::kLog:
      if constexpr (!kCalls) return false;
      result = static_cast<float>(std::log(static_cast<double>(a)));
      return true;
    case Opcode::kLog10:  // ln x / ln 10, not the library's log10
      if constexpr (!kCalls) return false;
      result = static_cast<float>(std::log(static_cast<double>(a)) / std::numbers::ln10);
      return true;
    case Opcode::kRand:
      if constexpr (!kCalls) return false;
      result = Rand(a);
      return true;
    case Opcode::kRandN:
      if constexpr (!kCalls) return false;
      result = RandN(a);
      return true;
    default:
      return true;  // no operation: Compile makes none
  }
}

// The hot path: runs for every layer on every frame. No allocation, no name
// lookup, no bounds checks (Compile proved the depth and every arity). Code
// whose steps call no function runs here, in a loop with no registers to
// save; other code runs in EvaluateFrom, which a step that calls also
// reaches from here, should callsFunction_ have missed it.
void Expression::Evaluate() {
  if (!compiled_) return;
  if (callsFunction_) {
    EvaluateFrom(steps_.data());
    return;
  }
  const Step* const end = steps_.data() + steps_.size();
  for (const Step* step = steps_.data(); step != end; ++step) {
    if (!RunStep<false>(*step, sine_, cosine_)) {
      EvaluateFrom(step);
      return;
    }
  }
}

void Expression::EvaluateFrom(const Step* step) {
  const Step* const end = steps_.data() + steps_.size();
  for (; step != end; ++step) RunStep<true>(*step, sine_, cosine_);
}

}  // namespace sondrel
