// Expression::Compile: statements are cut at ";", tokenised and parsed by
// recursive descent, emitting postfix code as each rule completes.

#include <string>
#include <vector>

#include "expr/builtins.h"
#include "expr/expression.h"
#include "expr/lexer.h"
#include "expr/token_cursor.h"

namespace sondrel {
namespace {

// Parentheses, unary minus and calls nest the parser's recursion; deeper
// nesting is rejected so that no text can exhaust the thread's stack.
constexpr int kMaxNesting = 512;

// Parses the statements of one lower-cased equation into `code`, creating the
// variables it names. Stops at the first error, which it describes in `error`.
class Parser : TokenCursor {
 public:
  Parser(std::string_view text, VariableTable& variables, std::vector<Instruction>& code,
         CompileError& error)
      : TokenCursor(text, error, "statement"), variables_(variables), code_(code) {}

  // Compiles the statement text[begin, end); `first` marks the program's
  // first statement, which no separator precedes.
  bool Statement(size_t begin, size_t end, bool first) {
    tokens_.clear();
    next_ = 0;
    end_ = end;
    if (!Tokenize(text_, begin, end, tokens_, error_)) return false;
    if (!first) {
      code_.push_back(Instruction{Opcode::kSeparator});
      depth_ = 1;  // the first statement's result stays in slot 0
    }
    if (tokens_.empty()) return Fail("empty statement", begin);
    const bool assignment = text_.substr(begin, end - begin).find('=') != std::string_view::npos;
    if (assignment) {
      const Token& target = tokens_[0];
      if (target.kind != TokenKind::kVariable) {
        return Fail("expected a variable name before '='", target.position);
      }
      ++next_;
      if (!IsOperator(Peek(), '=')) {
        return Fail("expected '=' after '" + std::string(target.name) + "'", PositionOf(Peek()));
      }
      ++next_;
      if (!Emit(Instruction{Opcode::kPushCell, 0, variables_.FindOrCreate(target.name)}, 1) ||
          !Comparison() || !Emit(Instruction{Opcode::kAssign}, -1)) {
        return false;
      }
    } else if (!Comparison()) {
      return false;
    }
    if (Peek() != nullptr) return Unexpected(Peek());
    return true;
  }

 private:
  // Appends `instruction`, which changes the number of stack slots in use by
  // `stackEffect`; fails when the code would need more slots than exist.
  bool Emit(const Instruction& instruction, int stackEffect) {
    depth_ += stackEffect;
    if (depth_ > Expression::kStackSlots) {
      return Fail("equation needs more than 512 stack slots",
                  next_ > 0 ? tokens_[next_ - 1].position : end_);
    }
    code_.push_back(instruction);
    return true;
  }

  // Parses `operand` (...) { op-in-`operators` `operand` }, left-associative.
  template <typename Operand>
  bool BinaryChain(Operand operand, std::string_view operators, const Opcode* opcodes) {
    if (!(this->*operand)()) return false;
    for (;;) {
      const Token* token = Peek();
      if (token == nullptr || token->kind != TokenKind::kOperator) return true;
      const size_t which = operators.find(token->character);
      if (which == std::string_view::npos) return true;
      ++next_;
      if (!(this->*operand)() || !Emit(Instruction{opcodes[which]}, -1)) return false;
    }
  }

  bool Comparison() {
    static constexpr Opcode kOpcodes[] = {Opcode::kLess, Opcode::kGreater, Opcode::kSmaller,
                                          Opcode::kLarger};
    return BinaryChain(&Parser::Sum, "<>{}", kOpcodes);
  }

  bool Sum() {
    static constexpr Opcode kOpcodes[] = {Opcode::kAdd, Opcode::kSubtract};
    return BinaryChain(&Parser::Product, "+-", kOpcodes);
  }

  bool Product() {
    static constexpr Opcode kOpcodes[] = {Opcode::kMultiply, Opcode::kDivide, Opcode::kRemainder};
    return BinaryChain(&Parser::Power, "*/%", kOpcodes);
  }

  bool Power() {
    static constexpr Opcode kOpcodes[] = {Opcode::kPower};
    return BinaryChain(&Parser::Unary, "^", kOpcodes);
  }

  bool Unary() {
    const Token* token = Peek();
    if (nesting_ >= kMaxNesting) {
      return Fail("equation nests more than 512 levels deep", PositionOf(token));
    }
    ++nesting_;
    bool ok;
    if (IsOperator(token, '(')) {
      ++next_;
      ok = Comparison() && ExpectClosing();
    } else if (IsOperator(token, '-')) {
      ++next_;
      ok = Unary() && Emit(Instruction{Opcode::kNegate}, 0);
    } else {
      ok = Primary();
    }
    --nesting_;
    return ok;
  }

  bool ExpectClosing() {
    if (!IsOperator(Peek(), ')')) return Fail("expected ')'", PositionOf(Peek()));
    ++next_;
    return true;
  }

  bool Primary() {
    const Token* token = Peek();
    if (token == nullptr) return Unexpected(token);
    switch (token->kind) {
      case TokenKind::kNumber:
        ++next_;
        return Emit(Instruction{Opcode::kPushConstant, static_cast<float>(token->value)}, 1);
      case TokenKind::kVariable:
        ++next_;
        return Emit(Instruction{Opcode::kPushVariable, 0, variables_.FindOrCreate(token->name)}, 1);
      case TokenKind::kFunction:
        return Call(*token);
      default:
        return Unexpected(token);
    }
  }

  bool Call(const Token& name) {
    ++next_;
    if (!IsOperator(Peek(), '(')) {
      return Fail("expected '(' after '" + std::string(name.name) + "'", PositionOf(Peek()));
    }
    ++next_;
    int arguments = 0;
    for (;;) {
      if (!Comparison()) return false;
      ++arguments;
      const Token* token = Peek();
      if (token == nullptr || token->kind != TokenKind::kComma) break;
      ++next_;
    }
    if (!ExpectClosing()) return false;
    const BuiltinFunction& function = *name.function;
    if (arguments != function.arity) {
      return Fail(std::string(function.name) + " takes " + std::to_string(function.arity) +
                      (function.arity == 1 ? " argument" : " arguments"),
                  name.position);
    }
    return Emit(Instruction{function.opcode}, 1 - function.arity);
  }

  VariableTable& variables_;
  std::vector<Instruction>& code_;
  int depth_ = 0;  // stack slots in use at this point of the code
  int nesting_ = 0;
};

}  // namespace

void Expression::Compile(std::string_view equation) {
  code_.clear();
  steps_.clear();
  compiled_ = false;
  error_ = CompileError{};
  std::string text(equation);
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  Parser parser(text, variables_, code_, error_);
  for (size_t begin = 0; begin < text.size();) {
    size_t end = text.find(';', begin);
    if (end == std::string::npos) end = text.size();
    if (!parser.Statement(begin, end, begin == 0)) {
      code_.clear();
      return;
    }
    begin = end + 1;
  }
  if (code_.empty()) {
    error_ = CompileError{"empty equation", 1};
    return;
  }
  PrepareSteps();
  compiled_ = true;
}

}  // namespace sondrel
