// The preset dialect: its compiler (recursive descent over the shared lexer's
// tokens, emitting steps for a machine over doubles with jumps, so that "if",
// "&&", "||", "?:" and the loops evaluate only what they choose) and the
// machine that runs the steps.
//
// Where the rules come from. Presets were written for an evaluator whose
// behaviour is only partly documented; the rules below follow its published
// operator list and authoring guide, the open source of the evaluators that
// play presets today, and what the preset collection relies on:
// - precedence as in C, with '^' (power) binding less tightly than unary
//   minus; a statement's value is its last expression's;
// - a value is true from a magnitude of 0.00001 on, and two values closer
//   than that are equal (the evaluator's "close factor");
// - '%' takes the truncated magnitudes of both sides, so it is never
//   negative; '&' and '|' work on values truncated to 32-bit integers;
// - a quotient by zero is 0, as the players of these presets make it (the
//   original gave an infinity, which no picture can use);
// - "int" rounds down, as "floor"; "sqrt" takes the magnitude; "rand(n)" is a
//   whole number below n;
// - a name never assigned reads 0; NaN flows on as NaN (and is false);
// - memory indices are the value plus 0.00001, truncated; cells outside the
//   8 Mi buffer read 0 and ignore writes; loops stop after 2^20 turns.

#include "expr/milk_program.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "expr/builtins.h"
#include "expr/lexer.h"
#include "expr/token_cursor.h"
#include "platform/random.h"

namespace sondrel::milk {

// ============================================================================
// Memory and Scope
// ============================================================================

double Memory::Read(int32_t index) const {
  if (index < 0 || index >= kSize) return 0;
  const std::unique_ptr<double[]>& block = blocks_[index / kBlockSize];
  return block ? block[index % kBlockSize] : 0.0;
}

void Memory::Write(int32_t index, double value) {
  if (index < 0 || index >= kSize) return;
  std::unique_ptr<double[]>& block = blocks_[index / kBlockSize];
  if (!block) block = std::make_unique<double[]>(kBlockSize);  // zeroed
  block[index % kBlockSize] = value;
}

namespace {

std::string LowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace

double* Scope::Cell(std::string_view name) {
  const std::string lower = LowerCase(name);
  if (const auto found = index_.find(lower); found != index_.end()) return &found->second->value;
  Variable& variable = variables_.emplace_back(Variable{lower, 0.0});
  index_.emplace(variable.name, &variable);
  return &variable.value;
}

const double* Scope::Find(std::string_view name) const {
  const auto found = index_.find(LowerCase(name));
  return found != index_.end() ? &found->second->value : nullptr;
}

Memory& Scope::GlobalMemory() {
  if (!global_) global_ = std::make_shared<Memory>();
  return *global_;
}

// ============================================================================
// Steps and the rules of the operations
// ============================================================================

namespace {

// The operations of compiled code. r is the result, a, b, c the operands.
enum class Op : int32_t {
  kCopy,
  kAdd,
  kSubtract,
  kMultiply,
  kDivide,
  kModulo,
  kPower,
  kNegate,
  kNot,
  kBitAnd,
  kBitOr,
  kEqual,
  kNotEqual,
  kLess,
  kGreater,
  kLessEqual,
  kGreaterEqual,
  kIsTrue,  // 1 when a counts as true, else 0 (the second operand of && and ||)
  kSelect,  // b when a counts as true, else c
  kSin,
  kCos,
  kTan,
  kAsin,
  kAcos,
  kAtan,
  kAtan2,
  kSqr,
  kSqrt,
  kExp,
  kLog,
  kLog10,
  kAbs,
  kSign,
  kMin,
  kMax,
  kFloor,
  kCeil,
  kRand,
  kBand,
  kBor,
  kSigmoid,
  kInvSqrt,
  kMemoryRead,   // r = memory[a]
  kMemoryWrite,  // memory[a] = b; r = b
  kMemset,       // memory[a .. a+c) = b; r = a (as far as the budget reaches)
  kMemcpy,       // memory[a .. a+c) = memory[b .. b+c); r = a (likewise)
  kJump,         // to target
  kJumpIfFalse,  // to target when a counts as false
  kJumpIfTrue,   // to target when a counts as true
  kLoopStart,    // r = the iteration count of a: whole, within [0, kMaxLoopCount]
  kLoopNext,     // to target when r is 0 or the budget is spent, else r -= 1
  kWhileNext,    // back to target while a is true, r (from kMaxLoopCount) and budget last
};

}  // namespace

struct Program::Step {
  Op op;
  int32_t target = 0;  // a jump's step index
  double* r = nullptr;
  const double* a = nullptr;
  const double* b = nullptr;
  const double* c = nullptr;
  Memory* memory = nullptr;
};

namespace {

// Below this magnitude a divisor makes the quotient 0.
constexpr double kNearZero = 1e-300;
// The dialect's tolerance: a value counts as true (for if, ?:, &&, ||, !,
// bnot, band, bor, while) when its magnitude reaches it, two values are equal
// (==, !=, equal) when closer than it, and a memory index is the value plus
// it, truncated.
constexpr double kCloseFactor = 0.00001;

// NaN is false.
bool IsTrue(double value) { return std::fabs(value) >= kCloseFactor; }

// Truncation toward zero; NaN and values beyond 32 bits give -2^31, as the
// processor's conversion does.
int32_t ToInt(double value) {
  if (value > -2147483649.0 && value < 2147483648.0) return static_cast<int32_t>(value);
  return std::numeric_limits<int32_t>::min();
}

// The memory index of `value`, or -1 (no cell) for values outside the buffer.
int32_t MemoryIndex(double value) {
  const double biased = value + kCloseFactor;
  if (!(biased >= 0 && biased < Memory::kSize)) return -1;
  return static_cast<int32_t>(biased);
}

// "%": the magnitudes of both operands, truncated to whole numbers (2^31 for
// NaN and those beyond 32 bits, as the processor's conversion gives), and the
// remainder of those, never negative; a divisor of 0 gives 0.
double Modulo(double a, double b) {
  auto magnitude = [](double value) -> uint32_t {
    const double m = std::fabs(value);
    return m < 2147483648.0 ? static_cast<uint32_t>(m) : uint32_t{1} << 31;
  };
  const uint32_t divisor = magnitude(b);
  if (divisor == 0) return 0;
  return magnitude(a) % divisor;
}

// rand(n): a whole number in [0, n) for n >= 1 (n rounded down); 0 for n < 1.
double Rand(double n) {
  const double top = std::floor(n);
  if (!(top >= 2)) return 0;
  const uint32_t high = Random::Draw();
  const uint32_t middle = Random::Draw();
  const uint32_t low = Random::Draw();
  // 45 random bits, uniform enough for any n a preset uses.
  const uint64_t bits = (uint64_t{high} << 30) | (uint64_t{middle} << 15) | low;
  const uint64_t range = top < 9.0e15 ? static_cast<uint64_t>(top) : uint64_t{1} << 53;
  return static_cast<double>(bits % range);
}

// Runs the steps of one Run. Each step reads its operands before it writes.
void Execute(const Program::Step* steps, size_t count, int64_t budget) {
  size_t at = 0;
  while (at < count) {
    const Program::Step& s = steps[at];
    ++at;
    switch (s.op) {
      case Op::kCopy:
        *s.r = *s.a;
        break;
      case Op::kAdd:
        *s.r = *s.a + *s.b;
        break;
      case Op::kSubtract:
        *s.r = *s.a - *s.b;
        break;
      case Op::kMultiply:
        *s.r = *s.a * *s.b;
        break;
      case Op::kDivide: {
        const double b = *s.b;
        *s.r = std::fabs(b) < kNearZero ? 0.0 : *s.a / b;
        break;
      }
      case Op::kModulo:
        *s.r = Modulo(*s.a, *s.b);
        break;
      case Op::kPower:
        *s.r = std::pow(*s.a, *s.b);
        break;
      case Op::kNegate:
        *s.r = -*s.a;
        break;
      case Op::kNot:
        *s.r = IsTrue(*s.a) ? 0.0 : 1.0;
        break;
      case Op::kBitAnd:
        *s.r = ToInt(*s.a) & ToInt(*s.b);
        break;
      case Op::kBitOr:
        *s.r = ToInt(*s.a) | ToInt(*s.b);
        break;
      case Op::kEqual:
        *s.r = std::fabs(*s.a - *s.b) < kCloseFactor ? 1.0 : 0.0;
        break;
      case Op::kNotEqual:
        *s.r = std::fabs(*s.a - *s.b) < kCloseFactor ? 0.0 : 1.0;
        break;
      case Op::kLess:
        *s.r = *s.a < *s.b ? 1.0 : 0.0;
        break;
      case Op::kGreater:
        *s.r = *s.a > *s.b ? 1.0 : 0.0;
        break;
      case Op::kLessEqual:
        *s.r = *s.a <= *s.b ? 1.0 : 0.0;
        break;
      case Op::kGreaterEqual:
        *s.r = *s.a >= *s.b ? 1.0 : 0.0;
        break;
      case Op::kSelect:
        *s.r = IsTrue(*s.a) ? *s.b : *s.c;
        break;
      case Op::kIsTrue:
        *s.r = IsTrue(*s.a) ? 1.0 : 0.0;
        break;
      case Op::kSin:
        *s.r = std::sin(*s.a);
        break;
      case Op::kCos:
        *s.r = std::cos(*s.a);
        break;
      case Op::kTan:
        *s.r = std::tan(*s.a);
        break;
      case Op::kAsin:
        *s.r = std::asin(*s.a);
        break;
      case Op::kAcos:
        *s.r = std::acos(*s.a);
        break;
      case Op::kAtan:
        *s.r = std::atan(*s.a);
        break;
      case Op::kAtan2:
        *s.r = std::atan2(*s.a, *s.b);
        break;
      case Op::kSqr: {
        const double a = *s.a;
        *s.r = a * a;
        break;
      }
      case Op::kSqrt:  // of the magnitude: a negative argument gives no NaN
        *s.r = std::sqrt(std::fabs(*s.a));
        break;
      case Op::kExp:
        *s.r = std::exp(*s.a);
        break;
      case Op::kLog:
        *s.r = std::log(*s.a);
        break;
      case Op::kLog10:
        *s.r = std::log10(*s.a);
        break;
      case Op::kAbs:
        *s.r = std::fabs(*s.a);
        break;
      case Op::kSign: {
        const double a = *s.a;
        *s.r = a > 0 ? 1.0 : (a < 0 ? -1.0 : 0.0);
        break;
      }
      case Op::kMin: {
        const double a = *s.a;
        const double b = *s.b;
        *s.r = a < b ? a : b;
        break;
      }
      case Op::kMax: {
        const double a = *s.a;
        const double b = *s.b;
        *s.r = a > b ? a : b;
        break;
      }
      case Op::kFloor:
        *s.r = std::floor(*s.a);
        break;
      case Op::kCeil:
        *s.r = std::ceil(*s.a);
        break;
      case Op::kRand:
        *s.r = Rand(*s.a);
        break;
      case Op::kBand:
        *s.r = IsTrue(*s.a) && IsTrue(*s.b) ? 1.0 : 0.0;
        break;
      case Op::kBor:
        *s.r = IsTrue(*s.a) || IsTrue(*s.b) ? 1.0 : 0.0;
        break;
      case Op::kSigmoid: {
        const double t = 1 + std::exp(-*s.a * *s.b);
        *s.r = std::fabs(t) > kCloseFactor ? 1 / t : 0.0;
        break;
      }
      case Op::kInvSqrt:
        *s.r = 1 / std::sqrt(std::fabs(*s.a));
        break;
      case Op::kMemoryRead:
        *s.r = s.memory->Read(MemoryIndex(*s.a));
        break;
      case Op::kMemoryWrite: {
        const int32_t index = MemoryIndex(*s.a);
        const double value = *s.b;
        s.memory->Write(index, value);
        *s.r = value;
        break;
      }
      case Op::kMemset:
      case Op::kMemcpy: {
        // Trimmed to the buffer; a copy goes through the cells in the order
        // that keeps overlapping ranges intact.
        const double first = *s.a;
        const double source = *s.b;
        const double count = *s.c;
        const int32_t to = MemoryIndex(first);
        if (to >= 0 && count >= 1) {
          int32_t length = count < Memory::kSize ? static_cast<int32_t>(count) : Memory::kSize;
          length = std::min(length, Memory::kSize - to);
          // Each cell costs as much of the budget as a loop's turn.
          length = static_cast<int32_t>(std::min<int64_t>(length, std::max<int64_t>(budget, 0)));
          budget -= length;
          if (s.op == Op::kMemset) {
            for (int32_t i = 0; i < length; ++i) s.memory->Write(to + i, source);
          } else if (const int32_t from = MemoryIndex(source); from >= 0) {
            length = std::min(length, Memory::kSize - from);
            if (from < to) {
              for (int32_t i = length - 1; i >= 0; --i) {
                s.memory->Write(to + i, s.memory->Read(from + i));
              }
            } else {
              for (int32_t i = 0; i < length; ++i) {
                s.memory->Write(to + i, s.memory->Read(from + i));
              }
            }
          }
        }
        *s.r = first;
        break;
      }
      case Op::kJump:
        at = static_cast<size_t>(s.target);
        break;
      case Op::kJumpIfFalse:
        if (!IsTrue(*s.a)) at = static_cast<size_t>(s.target);
        break;
      case Op::kJumpIfTrue:
        if (IsTrue(*s.a)) at = static_cast<size_t>(s.target);
        break;
      case Op::kLoopStart: {
        const double n = *s.a;
        *s.r = n >= 1 ? std::floor(std::min(n, static_cast<double>(Program::kMaxLoopCount))) : 0.0;
        break;
      }
      case Op::kLoopNext:
        if (*s.r <= 0 || budget <= 0) {
          at = static_cast<size_t>(s.target);
        } else {
          *s.r -= 1;
          --budget;
        }
        break;
      case Op::kWhileNext:
        if (IsTrue(*s.a) && *s.r > 1 && budget > 0) {
          *s.r -= 1;
          --budget;
          at = static_cast<size_t>(s.target);
        }
        break;
    }
  }
}

// ============================================================================
// The compiler
// ============================================================================

// Parentheses, unary operators and calls nest the parser's recursion; deeper
// nesting is rejected so that no text can exhaust the thread's stack. A level
// is about twenty calls, whose frames a sanitizer build makes several times
// larger: 512 levels overflowed 8 MB there. The presets' deepest code takes
// about 42 levels (21 parentheses).
constexpr int kMaxNesting = 128;

// Where a value is while the code is compiled: a variable's cell or a slot of
// the program (a constant or an intermediate result).
struct Place {
  double* cell = nullptr;
  int32_t slot = -1;
  int32_t producer = -1;  // the one step that writes the slot, or -1
};

// A parsed expression: its value and, when it names something that can be
// assigned ("x", "megabuf(i)"), that target.
struct Operand {
  enum class Target { kNone, kVariable, kMemory };
  Place value;
  Target target = Target::kNone;
  Memory* memory = nullptr;  // kMemory
  Place index;               // kMemory: the index, evaluated once
};

Operand ValueOf(const Place& value) {
  Operand operand;
  operand.value = value;
  return operand;
}

Operand VariableOf(const Place& cell) {
  Operand operand = ValueOf(cell);
  operand.target = Operand::Target::kVariable;
  return operand;
}

// A step while compiling: its places become pointers once the slots exist.
struct Draft {
  Op op = Op::kCopy;
  Place r, a, b, c;
  int32_t target = 0;
  Memory* memory = nullptr;
};

Draft MakeDraft(Op op, const Place& r, const Place& a = {}, const Place& b = {},
                const Place& c = {}, int32_t target = 0, Memory* memory = nullptr) {
  Draft draft;
  draft.op = op;
  draft.r = r;
  draft.a = a;
  draft.b = b;
  draft.c = c;
  draft.target = target;
  draft.memory = memory;
  return draft;
}

class MilkParser : TokenCursor {
 public:
  MilkParser(std::string_view text, Scope& scope, CompileError& error)
      : TokenCursor(text, error, "code"), scope_(scope) {
    end_ = text.size();
  }

  // Compiles the whole text; false with error_ filled on the first error.
  bool Compile() {
    if (!Tokenize(text_, 0, text_.size(), tokens_, error_, Dialect::kMilk)) return false;
    Place last;
    if (!List(last)) return false;
    if (Peek() != nullptr) return Unexpected(Peek());
    return true;
  }

  std::vector<Draft>& Drafts() { return drafts_; }
  std::vector<double>& SlotValues() { return slotValues_; }

 private:
  // ---- tokens and errors ----
  bool Expect(char character, const char* what) {
    if (!IsOperator(Peek(), character)) {
      return Fail(std::string("expected '") + what + "'", PositionOf(Peek()));
    }
    ++next_;
    return true;
  }

  // ---- places and steps ----
  Place NewSlot(double value = 0) {
    slotValues_.push_back(value);
    return Place{nullptr, static_cast<int32_t>(slotValues_.size() - 1)};
  }

  Place Constant(double value) { return NewSlot(value); }

  int32_t Here() const { return static_cast<int32_t>(drafts_.size()); }

  // Appends a step writing a new slot; the slot is the result.
  Place Emit(Op op, Place a = {}, Place b = {}, Place c = {}, Memory* memory = nullptr) {
    Place r = NewSlot();
    r.producer = Here();
    drafts_.push_back(MakeDraft(op, r, a, b, c, 0, memory));
    return r;
  }

  // Appends a step writing `r`, which other steps also write.
  void EmitInto(Op op, Place r, Place a = {}, Place b = {}) {
    r.producer = -1;
    drafts_.push_back(MakeDraft(op, r, a, b));
  }

  // A jump to be aimed later with Land.
  int32_t EmitJump(Op op, Place a = {}, Place r = {}) {
    drafts_.push_back(MakeDraft(op, r, a, {}, {}, -1));
    return Here() - 1;
  }
  void Land(int32_t jump) { drafts_[jump].target = Here(); }

  // Stores `value` in the variable `cell`: the step that just made the value
  // writes the variable itself when it can.
  Place StoreVariable(double* cell, const Place& value) {
    if (value.slot >= 0 && value.producer >= 0 && value.producer == Here() - 1) {
      drafts_.back().r = Place{cell};
    } else {
      drafts_.push_back(MakeDraft(Op::kCopy, Place{cell}, value));
    }
    return Place{cell};
  }

  // ---- grammar ----
  // list: expression { ';' [expression] }; its value is the last expression's.
  bool List(Place& value) {
    value = Constant(0);
    for (;;) {
      const Token* token = Peek();
      if (token == nullptr || IsOperator(token, ')') || IsOperator(token, ':') ||
          token->kind == TokenKind::kComma) {
        return true;
      }
      if (IsOperator(token, ';')) {
        ++next_;
        continue;
      }
      Operand operand;
      if (!Expression(operand)) return false;
      value = operand.value;
      if (Peek() != nullptr && !IsOperator(Peek(), ';')) {
        if (IsOperator(Peek(), ')') || IsOperator(Peek(), ':') ||
            Peek()->kind == TokenKind::kComma) {
          return true;
        }
        return Unexpected(Peek());
      }
    }
  }

  bool Expression(Operand& out) { return Assignment(out); }

  // assignment: conditional [ ('=' | '+=' | '-=' | '*=' | '/=' | '%=' | '^=' |
  // '&=' | '|=') assignment ], right-associative.
  bool Assignment(Operand& out) {
    const size_t targetAt = PositionOf(Peek());
    if (!Conditional(out)) return false;
    const Token* token = Peek();
    if (token == nullptr || token->kind != TokenKind::kOperator) return true;
    Op op;
    if (IsOperator(token, '=')) {
      op = Op::kCopy;
    } else if (token->second == '=' && !IsOperator(token, '=', '=') &&
               !IsOperator(token, '!', '=') && !IsOperator(token, '<', '=') &&
               !IsOperator(token, '>', '=')) {
      switch (token->character) {
        case '+':
          op = Op::kAdd;
          break;
        case '-':
          op = Op::kSubtract;
          break;
        case '*':
          op = Op::kMultiply;
          break;
        case '/':
          op = Op::kDivide;
          break;
        case '%':
          op = Op::kModulo;
          break;
        case '^':
          op = Op::kPower;
          break;
        case '&':
          op = Op::kBitAnd;
          break;
        case '|':
          op = Op::kBitOr;
          break;
        default:
          return Unexpected(token);
      }
    } else {
      return true;
    }
    ++next_;
    if (out.target == Operand::Target::kNone) {
      return Fail("cannot assign to this expression", targetAt);
    }
    const Operand target = out;
    if (target.target == Operand::Target::kMemory && op == Op::kCopy &&
        target.value.producer == Here() - 1) {
      drafts_.pop_back();  // a plain store needs no read of the old value
    }
    Operand value;
    if (!Nested(&MilkParser::Assignment, value)) return false;
    Place result = value.value;
    if (op != Op::kCopy) result = Emit(op, target.value, value.value);
    if (target.target == Operand::Target::kVariable) {
      out = VariableOf(StoreVariable(target.value.cell, result));
    } else {
      out = Operand{};
      out.value = Emit(Op::kMemoryWrite, target.index, result, {}, target.memory);
    }
    return true;
  }

  // conditional: or [ '?' list ':' conditional ]
  bool Conditional(Operand& out) {
    if (!LogicalOr(out)) return false;
    if (!IsOperator(Peek(), '?')) return true;
    ++next_;
    const Place result = NewSlot();
    const int32_t toElse = EmitJump(Op::kJumpIfFalse, out.value);
    Place yes;
    if (!List(yes) || !Expect(':', ":")) return false;
    EmitInto(Op::kCopy, result, yes);
    const int32_t toEnd = EmitJump(Op::kJump);
    Land(toElse);
    Operand no;
    if (!Nested(&MilkParser::Conditional, no)) return false;
    EmitInto(Op::kCopy, result, no.value);
    Land(toEnd);
    out = ValueOf(result);
    return true;
  }

  // '||' and '&&': the right operand runs only when it decides the result.
  bool LogicalOr(Operand& out) { return Logical(out, '|', &MilkParser::LogicalAnd); }
  bool LogicalAnd(Operand& out) { return Logical(out, '&', &MilkParser::BitOr); }

  bool Logical(Operand& out, char character, bool (MilkParser::*operand)(Operand&)) {
    if (!(this->*operand)(out)) return false;
    while (IsOperator(Peek(), character, character)) {
      ++next_;
      const Place result = NewSlot();
      const bool isOr = character == '|';
      const int32_t toShort = EmitJump(isOr ? Op::kJumpIfTrue : Op::kJumpIfFalse, out.value);
      Operand right;
      if (!(this->*operand)(right)) return false;
      EmitInto(Op::kIsTrue, result, right.value);
      const int32_t toEnd = EmitJump(Op::kJump);
      Land(toShort);
      EmitInto(Op::kCopy, result, Constant(isOr ? 1 : 0));
      Land(toEnd);
      out = ValueOf(result);
    }
    return true;
  }

  struct BinaryOperator {
    char character;
    char second;
    Op op;
  };

  template <size_t N>
  bool Binary(Operand& out, const BinaryOperator (&operators)[N],
              bool (MilkParser::*operand)(Operand&)) {
    if (!(this->*operand)(out)) return false;
    for (;;) {
      const BinaryOperator* match = nullptr;
      for (const BinaryOperator& candidate : operators) {
        if (IsOperator(Peek(), candidate.character, candidate.second)) match = &candidate;
      }
      if (match == nullptr) return true;
      ++next_;
      Operand right;
      if (!(this->*operand)(right)) return false;
      out = ValueOf(Emit(match->op, out.value, right.value));
    }
  }

  bool BitOr(Operand& out) {
    static constexpr BinaryOperator kOperators[] = {{'|', 0, Op::kBitOr}};
    return Binary(out, kOperators, &MilkParser::BitAnd);
  }
  bool BitAnd(Operand& out) {
    static constexpr BinaryOperator kOperators[] = {{'&', 0, Op::kBitAnd}};
    return Binary(out, kOperators, &MilkParser::Equality);
  }
  bool Equality(Operand& out) {
    static constexpr BinaryOperator kOperators[] = {{'=', '=', Op::kEqual},
                                                    {'!', '=', Op::kNotEqual}};
    return Binary(out, kOperators, &MilkParser::Relation);
  }
  bool Relation(Operand& out) {
    static constexpr BinaryOperator kOperators[] = {{'<', 0, Op::kLess},
                                                    {'>', 0, Op::kGreater},
                                                    {'<', '=', Op::kLessEqual},
                                                    {'>', '=', Op::kGreaterEqual}};
    return Binary(out, kOperators, &MilkParser::Sum);
  }
  bool Sum(Operand& out) {
    static constexpr BinaryOperator kOperators[] = {{'+', 0, Op::kAdd}, {'-', 0, Op::kSubtract}};
    return Binary(out, kOperators, &MilkParser::Product);
  }
  bool Product(Operand& out) {
    static constexpr BinaryOperator kOperators[] = {
        {'*', 0, Op::kMultiply}, {'/', 0, Op::kDivide}, {'%', 0, Op::kModulo}};
    return Binary(out, kOperators, &MilkParser::Power);
  }
  // '^' binds less tightly than the unary operators: -2^2 is 4.
  bool Power(Operand& out) {
    static constexpr BinaryOperator kOperators[] = {{'^', 0, Op::kPower}};
    return Binary(out, kOperators, &MilkParser::Unary);
  }

  // Runs `rule` one nesting level deeper, refusing to go past kMaxNesting.
  bool Nested(bool (MilkParser::*rule)(Operand&), Operand& out) {
    if (nesting_ >= kMaxNesting) {
      return Fail("code nests more than 128 levels deep", PositionOf(Peek()));
    }
    ++nesting_;
    const bool ok = (this->*rule)(out);
    --nesting_;
    return ok;
  }

  bool Unary(Operand& out) {
    const Token* token = Peek();
    if (IsOperator(token, '-') || IsOperator(token, '+') || IsOperator(token, '!')) {
      ++next_;
      if (!Nested(&MilkParser::Unary, out)) return false;
      if (token->character == '-') out = ValueOf(Emit(Op::kNegate, out.value));
      if (token->character == '!') out = ValueOf(Emit(Op::kNot, out.value));
      if (token->character == '+') out.target = Operand::Target::kNone;
      return true;
    }
    return Nested(&MilkParser::Primary, out);
  }

  bool Primary(Operand& out) {
    const Token* token = Peek();
    if (token == nullptr) return Unexpected(token);
    if (IsOperator(token, '(')) {
      ++next_;
      Place value;
      if (!List(value) || !Expect(')', ")")) return false;
      out = ValueOf(value);
      return true;
    }
    switch (token->kind) {
      case TokenKind::kNumber:
        ++next_;
        out = ValueOf(Constant(token->value));
        return true;
      case TokenKind::kVariable:
        ++next_;
        out = VariableOf(Place{VariableCell(token->name)});
        return true;
      case TokenKind::kFunction:
        return Call(*token, out);
      default:
        return Unexpected(token);
    }
  }

  // reg00 to reg99 are the registers the preset's scopes share; any other
  // name is a variable of the scope.
  double* VariableCell(std::string_view name) {
    if (name.size() == 5 && name.substr(0, 3) == "reg" && name[3] >= '0' && name[3] <= '9' &&
        name[4] >= '0' && name[4] <= '9') {
      return scope_.GlobalMemory().Register((name[3] - '0') * 10 + (name[4] - '0'));
    }
    return scope_.Cell(name);
  }

  // One argument of a call: a list.
  bool Argument(Place& value) {
    if (nesting_ >= kMaxNesting) {
      return Fail("code nests more than 128 levels deep", PositionOf(Peek()));
    }
    ++nesting_;
    const size_t at = next_;
    const bool ok = List(value);
    --nesting_;
    if (ok && next_ == at) return Fail("missing argument", PositionOf(Peek()));
    return ok;
  }

  // Arguments up to the closing parenthesis, each compiled where it stands.
  bool ArgumentsEnd(int given, int arity, const Token& name) {
    if (given != arity) return ArityError(name);
    return Expect(')', ")");
  }

  bool ArityError(const Token& name) {
    const BuiltinFunction& function = *name.function;
    return Fail(std::string(function.name) + " takes " + std::to_string(function.arity) +
                    (function.arity == 1 ? " argument" : " arguments"),
                name.position);
  }

  // Parses ", argument" unless the arguments have ended.
  bool NextArgument(const Token& name, Place& value) {
    if (Peek() == nullptr || Peek()->kind != TokenKind::kComma) return ArityError(name);
    ++next_;
    return Argument(value);
  }

  bool Call(const Token& name, Operand& out) {
    ++next_;
    if (!IsOperator(Peek(), '(')) {
      return Fail("expected '(' after '" + std::string(name.name) + "'", PositionOf(Peek()));
    }
    ++next_;
    const BuiltinFunction& function = *name.function;
    switch (function.opcode) {
      case Opcode::kIf:
        return If(name, out);
      case Opcode::kLoop:
        return Loop(name, out);
      case Opcode::kWhile:
        return While(name, out);
      case Opcode::kMegabuf:
      case Opcode::kGmegabuf: {
        Place index;
        if (!Argument(index) || !ArgumentsEnd(1, 1, name)) return false;
        Memory* memory =
            function.opcode == Opcode::kMegabuf ? &scope_.LocalMemory() : &scope_.GlobalMemory();
        out = ValueOf(Emit(Op::kMemoryRead, index, {}, {}, memory));
        out.target = Operand::Target::kMemory;
        out.memory = memory;
        out.index = index;
        return true;
      }
      case Opcode::kAssignCall: {
        Operand target;
        if (!Nested(&MilkParser::Expression, target)) return false;
        if (target.target == Operand::Target::kMemory && target.value.producer == Here() - 1) {
          drafts_.pop_back();  // a plain store needs no read of the old value
        }
        Place value;
        if (!NextArgument(name, value) || !ArgumentsEnd(2, 2, name)) return false;
        if (target.target == Operand::Target::kVariable) {
          out = VariableOf(StoreVariable(target.value.cell, value));
        } else if (target.target == Operand::Target::kMemory) {
          out = ValueOf(Emit(Op::kMemoryWrite, target.index, value, {}, target.memory));
        } else {
          out = ValueOf(value);
        }
        return true;
      }
      default:
        break;
    }
    // Every other function evaluates all its arguments in order.
    Place arguments[3];
    int given = 0;
    if (!Argument(arguments[given++])) return false;
    while (given < function.arity && Peek() != nullptr && Peek()->kind == TokenKind::kComma) {
      ++next_;
      if (!Argument(arguments[given++])) return false;
    }
    if (Peek() != nullptr && Peek()->kind == TokenKind::kComma) return ArityError(name);
    if (!ArgumentsEnd(given, function.arity, name)) return false;
    const Place a = arguments[0], b = arguments[1], c = arguments[2];
    Op op;
    switch (function.opcode) {
      case Opcode::kExec2:
        out = ValueOf(b);
        return true;
      case Opcode::kExec3:
        out = ValueOf(c);
        return true;
      case Opcode::kFreembuf:
        out = ValueOf(a);
        return true;
      case Opcode::kMemset:
      case Opcode::kMemcpy:
        out = ValueOf(Emit(function.opcode == Opcode::kMemset ? Op::kMemset : Op::kMemcpy, a, b, c,
                           &scope_.LocalMemory()));
        return true;
      case Opcode::kSin:
        op = Op::kSin;
        break;
      case Opcode::kCos:
        op = Op::kCos;
        break;
      case Opcode::kTan:
        op = Op::kTan;
        break;
      case Opcode::kAsin:
        op = Op::kAsin;
        break;
      case Opcode::kAcos:
        op = Op::kAcos;
        break;
      case Opcode::kAtan:
        op = Op::kAtan;
        break;
      case Opcode::kAtan2:
        op = Op::kAtan2;
        break;
      case Opcode::kSqr:
        op = Op::kSqr;
        break;
      case Opcode::kSqrt:
        op = Op::kSqrt;
        break;
      case Opcode::kExp:
        op = Op::kExp;
        break;
      case Opcode::kLog:
        op = Op::kLog;
        break;
      case Opcode::kLog10:
        op = Op::kLog10;
        break;
      case Opcode::kPow:
        op = Op::kPower;
        break;
      case Opcode::kAbs:
        op = Op::kAbs;
        break;
      case Opcode::kSign:
        op = Op::kSign;
        break;
      case Opcode::kMin:
        op = Op::kMin;
        break;
      case Opcode::kMax:
        op = Op::kMax;
        break;
      case Opcode::kInt:  // rounds down, as "floor"
      case Opcode::kFloor:
        op = Op::kFloor;
        break;
      case Opcode::kCeil:
        op = Op::kCeil;
        break;
      case Opcode::kRand:
        op = Op::kRand;
        break;
      case Opcode::kAbove:
        op = Op::kGreater;
        break;
      case Opcode::kBelow:
        op = Op::kLess;
        break;
      case Opcode::kEqual:
        op = Op::kEqual;
        break;
      case Opcode::kBnot:
        op = Op::kNot;
        break;
      case Opcode::kBand:
        op = Op::kBand;
        break;
      case Opcode::kBor:
        op = Op::kBor;
        break;
      case Opcode::kSigmoid:
        op = Op::kSigmoid;
        break;
      case Opcode::kInvSqrt:
        op = Op::kInvSqrt;
        break;
      default:
        return Fail("unknown function '" + std::string(function.name) + "'", name.position);
    }
    out = ValueOf(Emit(op, a, b, c));
    return true;
  }

  // if(condition, yes, no): only the chosen one of yes and no runs. Where
  // both are cheap and change nothing, both run and one step picks the
  // result, which costs less than the jumps.
  bool If(const Token& name, Operand& out) {
    Place condition;
    if (!Argument(condition)) return false;
    Place result = NewSlot();
    const int32_t toElse = EmitJump(Op::kJumpIfFalse, condition);
    const int32_t yesStart = Here();
    Place yes;
    if (!NextArgument(name, yes)) return false;
    const int32_t yesEnd = Here();
    EmitInto(Op::kCopy, result, yes);
    const int32_t toEnd = EmitJump(Op::kJump);
    Land(toElse);
    const int32_t noStart = Here();
    Place no;
    if (!NextArgument(name, no)) return false;
    const int32_t noEnd = Here();
    EmitInto(Op::kCopy, result, no);
    Land(toEnd);
    if (Peek() != nullptr && Peek()->kind == TokenKind::kComma) return ArityError(name);
    if (!Expect(')', ")")) return false;
    if (CheapAndPure(yesStart, yesEnd) && CheapAndPure(noStart, noEnd)) {
      std::vector<Draft> both(drafts_.begin() + yesStart, drafts_.begin() + yesEnd);
      both.insert(both.end(), drafts_.begin() + noStart, drafts_.begin() + noEnd);
      drafts_.resize(static_cast<size_t>(toElse));
      drafts_.insert(drafts_.end(), both.begin(), both.end());
      result.producer = Here();
      drafts_.push_back(MakeDraft(Op::kSelect, result, condition, yes, no));
    }
    out = ValueOf(result);
    return true;
  }

  // Whether the steps [from, to) are at most two that write nothing but
  // their own new slots and call no costly function.
  bool CheapAndPure(int32_t from, int32_t to) const {
    constexpr int32_t kMostSteps = 2;
    if (to - from > kMostSteps) return false;
    for (int32_t i = from; i < to; ++i) {
      const Draft& draft = drafts_[i];
      if (draft.r.cell != nullptr) return false;
      switch (draft.op) {
        case Op::kCopy:
        case Op::kAdd:
        case Op::kSubtract:
        case Op::kMultiply:
        case Op::kDivide:
        case Op::kNegate:
        case Op::kNot:
        case Op::kEqual:
        case Op::kNotEqual:
        case Op::kLess:
        case Op::kGreater:
        case Op::kLessEqual:
        case Op::kGreaterEqual:
        case Op::kAbs:
        case Op::kSqr:
        case Op::kMin:
        case Op::kMax:
        case Op::kSign:
        case Op::kSelect:
          break;
        default:
          return false;
      }
    }
    return true;
  }

  // loop(count, body): count is evaluated once, then body runs count times.
  bool Loop(const Token& name, Operand& out) {
    Place count;
    if (!Argument(count)) return false;
    const Place result = NewSlot();
    Place counter = Emit(Op::kLoopStart, count);
    counter.producer = -1;
    const int32_t top = Here();
    drafts_.push_back(MakeDraft(Op::kLoopNext, counter, {}, {}, {}, -1));
    const int32_t exit = Here() - 1;
    Place body;
    if (!NextArgument(name, body)) return false;
    EmitInto(Op::kCopy, result, body);
    drafts_.push_back(MakeDraft(Op::kJump, {}, {}, {}, {}, top));
    Land(exit);
    if (Peek() != nullptr && Peek()->kind == TokenKind::kComma) return ArityError(name);
    if (!Expect(')', ")")) return false;
    out = ValueOf(result);
    return true;
  }

  // while(body): body runs until its value is zero, at least once.
  bool While(const Token& name, Operand& out) {
    Place counter = Emit(Op::kCopy, Constant(Program::kMaxLoopCount));
    counter.producer = -1;
    const int32_t top = Here();
    Place body;
    if (!Argument(body)) return false;
    const Place result = NewSlot();
    EmitInto(Op::kCopy, result, body);
    drafts_.push_back(MakeDraft(Op::kWhileNext, counter, body, {}, {}, top));
    if (Peek() != nullptr && Peek()->kind == TokenKind::kComma) return ArityError(name);
    if (!Expect(')', ")")) return false;
    out = ValueOf(result);
    return true;
  }

  Scope& scope_;
  int nesting_ = 0;
  std::vector<Draft> drafts_;
  std::vector<double> slotValues_;
};

}  // namespace

// ============================================================================
// Program
// ============================================================================

Program::Program() = default;
Program::~Program() = default;

bool Program::Compile(std::string_view code, Scope& scope) {
  steps_.clear();
  slots_.reset();
  compiled_ = false;
  error_ = CompileError{};
  const std::string text = LowerCase(code);
  MilkParser parser(text, scope, error_);
  if (!parser.Compile()) return false;
  std::vector<double>& values = parser.SlotValues();
  slots_ = std::make_unique<double[]>(std::max<size_t>(values.size(), 1));
  std::copy(values.begin(), values.end(), slots_.get());
  auto resolve = [this](const Place& place) -> double* {
    if (place.cell != nullptr) return place.cell;
    return place.slot >= 0 ? &slots_[place.slot] : nullptr;
  };
  steps_.reserve(parser.Drafts().size());
  for (const Draft& draft : parser.Drafts()) {
    Step step{draft.op};
    step.target = draft.target;
    step.r = resolve(draft.r);
    step.a = resolve(draft.a);
    step.b = resolve(draft.b);
    step.c = resolve(draft.c);
    step.memory = draft.memory;
    steps_.push_back(step);
  }
  compiled_ = true;
  return true;
}

void Program::Run() {
  if (!compiled_) return;
  Execute(steps_.data(), steps_.size(), loopBudget_);
}

}  // namespace sondrel::milk
