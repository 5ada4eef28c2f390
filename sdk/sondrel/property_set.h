// PropertySet: the record through which properties travel between the engine,
// the editor, the visualization file and a component, with the inline
// operations both sides of the plug-in boundary use on it.
//
// The three exchanged texts of an entry are system strings (sys_string.h), so
// whichever side replaces or clears an entry frees what the other side
// allocated. Texts handed to and returned by the operations below are UTF-8.
// A set has one owner and is used on one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "sys_string.h"

constexpr int32_t kPropertySetCapacity = 1024;

// How the editor presents an entry.
enum PropertyKind : int32_t {
  kPropertyChoiceOrText = 0,  // drop-down of `choices` that also takes typed text
  kPropertyText = 1,          // free text; what a fresh entry has
  kPropertyTextButton = 2,    // button captioned with `choices`, opening a text editor
  kPropertyChoiceOnly = 3,    // drop-down restricted to `choices`
};

// One row of a table of display name to stored value, as AddChoice, AddInt
// and PropertyEntry::ValueThrough take it.
struct PropertyChoice {
  const char* display;
  const char* stored;
};

// One property. 20 bytes on 32-bit targets.
struct PropertyEntry {
  SysString name;     // for example "OnEquation"; null reads as empty
  SysString value;    // the current value as text
  SysString choices;  // every allowed value followed by "|"; kind 2: the caption
  // Owned by the module that owns the set and used only by its editor while a
  // value is edited; never read or written across the plug-in boundary, and
  // never touched by the operations here.
  void* editText;
  int32_t kind;  // a PropertyKind

  std::string Name() const { return SysStringToUtf8(name); }
  std::string Value() const { return SysStringToUtf8(value); }
  std::string Choices() const { return SysStringToUtf8(choices); }

  // The value; when a row of the table has it as its display name, that row's
  // stored value instead (the first such row).
  std::string ValueThrough(const PropertyChoice* table, int32_t rows) const {
    std::string text = Value();
    for (int32_t i = 0; i < rows; ++i) {
      if (text == table[i].display) {
        return table[i].stored;
      }
    }
    return text;
  }
  template <size_t N>
  std::string ValueThrough(const PropertyChoice (&table)[N]) const {
    return ValueThrough(table, static_cast<int32_t>(N));
  }
};

// Up to 1024 entries in the order they were added. 20488 bytes on 32-bit
// targets. Not copyable: the entries own their strings.
struct PropertySet {
  int32_t friendly;  // non-zero: values and choices in display form where one exists
  PropertyEntry entries[kPropertySetCapacity];
  int32_t count;  // entries in use; read it through Size() when another module wrote it

  PropertySet() : friendly(0), entries{}, count(0) {
    for (PropertyEntry& entry : entries) {
      entry.kind = kPropertyText;
    }
  }
  ~PropertySet() {
    for (PropertyEntry& entry : entries) {
      FreeStrings(entry);
    }
  }
  PropertySet(const PropertySet&) = delete;
  PropertySet& operator=(const PropertySet&) = delete;

  // The number of entries in use, kept within 0 to 1024 whatever a peer wrote
  // into `count`.
  int32_t Size() const {
    return count < 0 ? 0 : (count > kPropertySetCapacity ? kPropertySetCapacity : count);
  }

  // Fills the entry at index `count` and counts it: frees what the entry held,
  // stores the three texts (null stays null) as new system strings and `kind`.
  // False, and nothing written, when all 1024 entries are in use.
  bool Add(const char* name, const char* value, int32_t kind, const char* choices) {
    if (count < 0 || count >= kPropertySetCapacity) {
      return false;
    }
    PropertyEntry& entry = entries[count];
    FreeStrings(entry);
    entry.name = SysAllocStringFromUtf8(name);
    entry.value = SysAllocStringFromUtf8(value);
    entry.choices = SysAllocStringFromUtf8(choices);
    entry.kind = kind;
    ++count;
    return true;
  }

  // Adds a choice property whose current stored value is `value`. In friendly
  // form the choices are the table's display names and the value becomes the
  // display name of the first row storing it; otherwise the choices are the
  // stored values. Each choice is followed by "|"; an empty table gives empty
  // choices. A value no row stores stays as it is. The kind is 0 unless
  // another is asked for. False when the set is full. (The forms taking a
  // pointer and a row count have no default kind, so that a kind can never be
  // taken for a row count.)
  bool AddChoice(const char* name, const char* value, const PropertyChoice* table, int32_t rows,
                 int32_t kind) {
    const char* current = value == nullptr ? "" : value;
    std::string shown = current;
    bool matched = false;
    std::string choices;
    for (int32_t i = 0; i < rows; ++i) {
      if (friendly != 0) {
        choices += table[i].display;
        if (!matched && std::strcmp(table[i].stored, current) == 0) {
          shown = table[i].display;
          matched = true;
        }
      } else {
        choices += table[i].stored;
      }
      choices += '|';
    }
    return Add(name, shown.c_str(), kind, choices.c_str());
  }
  template <size_t N>
  bool AddChoice(const char* name, const char* value, const PropertyChoice (&table)[N],
                 int32_t kind = kPropertyChoiceOrText) {
    return AddChoice(name, value, table, static_cast<int32_t>(N), kind);
  }

  // AddChoice with `value` written as "%d".
  bool AddInt(const char* name, int32_t value, const PropertyChoice* table, int32_t rows,
              int32_t kind) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
    return AddChoice(name, text, table, rows, kind);
  }
  template <size_t N>
  bool AddInt(const char* name, int32_t value, const PropertyChoice (&table)[N],
              int32_t kind = kPropertyChoiceOrText) {
    return AddInt(name, value, table, static_cast<int32_t>(N), kind);
  }

  // Frees the strings of the entries in use and gives them kind 1 again;
  // count becomes 0. The capacity stays.
  void Clear() {
    for (int32_t i = 0; i < Size(); ++i) {
      FreeStrings(entries[i]);
      entries[i].kind = kPropertyText;
    }
    count = 0;
  }

  // The index of the first entry in use named `name`, or -1.
  int32_t Find(const char* name) const {
    for (int32_t i = 0; i < Size(); ++i) {
      if (entries[i].Name() == name) {
        return i;
      }
    }
    return -1;
  }

 private:
  static void FreeStrings(PropertyEntry& entry) {
    SysFreeString(entry.name);
    SysFreeString(entry.value);
    SysFreeString(entry.choices);
    entry.name = nullptr;
    entry.value = nullptr;
    entry.choices = nullptr;
  }
};

static_assert(offsetof(PropertyEntry, name) == 0);
static_assert(offsetof(PropertyEntry, value) == sizeof(void*));
static_assert(offsetof(PropertyEntry, choices) == 2 * sizeof(void*));
static_assert(offsetof(PropertyEntry, editText) == 3 * sizeof(void*));
static_assert(offsetof(PropertyEntry, kind) == 4 * sizeof(void*));
static_assert(sizeof(PropertyEntry) == (sizeof(void*) == 4 ? 20 : 40));
static_assert(offsetof(PropertySet, friendly) == 0);
static_assert(offsetof(PropertySet, entries) == alignof(PropertyEntry));
static_assert(offsetof(PropertySet, count) ==
              alignof(PropertyEntry) + kPropertySetCapacity * sizeof(PropertyEntry));
static_assert(sizeof(PropertySet) == (sizeof(void*) == 4 ? 20488 : 40976));
