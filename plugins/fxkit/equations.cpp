/*
 * Keeps several compiled expressions working on one set of named variables. Compile links each
 * expression's cell of every name that any of them uses, or that `always` names, to one slot of a
 * shared array. Enter copies the shared values into one expression's cells, Evaluate runs it, and
 * Leave copies its cells back, so that running equations in turn makes what one sets visible to
 * the next.
 */
#include "plugins/fxkit/equations.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "expr/expression.h"

namespace sondrel::fx {

Equations::Equations(int32_t count) : links_(static_cast<size_t>(count)) {
  for (int32_t k = 0; k < count; ++k) {
    expressions_.push_back(std::make_unique<Expression>());
  }
}

Equations::~Equations() = default;

bool Equations::Compile(const std::vector<std::string>& texts,
                        const std::vector<const char*>& always) {
  bool ok = true;
  for (size_t k = 0; k < expressions_.size(); ++k) {
    // Missing and all-blank texts compile as empty and do not make the result false.
    const std::string& text = k < texts.size() ? texts[k] : std::string();
    const bool blank =
        std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
    expressions_[k]->Compile(blank ? std::string_view() : std::string_view(text));
    if (!blank && !expressions_[k]->IsCompiled()) {
      ok = false;
    }
  }
  // Every equation gets a cell of every name any of them uses; names seen
  // before keep their shared values.
  std::map<std::string, size_t> index;
  std::vector<float> shared;
  const auto add = [&](const std::string& name) {
    if (index.emplace(name, shared.size()).second) {
      // Looked up in the previous names_ and shared_, still in place until the end of Compile, so
      // a name that survives recompiling keeps its value; a new name starts at 0.
      const float* old = Shared(name);
      shared.push_back(old != nullptr ? *old : 0.0f);
    }
  };
  for (const char* name : always) {
    add(name);
  }
  for (const auto& expression : expressions_) {
    for (const auto& variable : expression->Variables()) {
      add(variable.name);
    }
  }
  for (size_t k = 0; k < expressions_.size(); ++k) {
    links_[k].clear();
    for (const auto& [name, at] : index) {
      // Every equation is linked to every shared name, creating a cell for names it does not use
      // itself, so Enter and Leave carry all values through every equation.
      links_[k].emplace_back(expressions_[k]->VariableCell(name), at);
    }
  }
  shared_ = std::move(shared);
  names_.clear();
  for (const auto& [name, at] : index) {
    names_.emplace_back(name, at);
  }
  return ok;
}

float* Equations::Shared(std::string_view name) {
  // A linear search by name, suited to setup rather than to every point.
  for (const auto& [known, at] : names_) {
    if (known == name) {
      return &shared_[at];
    }
  }
  return nullptr;
}

float* Equations::Cell(int32_t k, std::string_view name) {
  return expressions_[static_cast<size_t>(k)]->VariableCell(name);
}

void Equations::Enter(int32_t k) {
  for (const auto& [cell, at] : links_[static_cast<size_t>(k)]) {
    *cell = shared_[at];
  }
}

void Equations::Evaluate(int32_t k) { expressions_[static_cast<size_t>(k)]->Evaluate(); }

void Equations::Leave(int32_t k) {
  for (const auto& [cell, at] : links_[static_cast<size_t>(k)]) {
    shared_[at] = *cell;
  }
}

void Equations::Run(int32_t k) {
  Enter(k);
  Evaluate(k);
  Leave(k);
}

}  // namespace sondrel::fx
