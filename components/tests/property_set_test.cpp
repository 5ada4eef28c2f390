#include "sondrel/property_set.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// The output mode names of a group layer: a table with display names that
// differ from the stored values.
constexpr PropertyChoice kModes[] = {
    {"Replace", "0"},
    {"Blend (50 / 50)", "1"},
    {"Add", "2"},
};

// Sets are 20 or 40 KB: keep them off the stack.
std::unique_ptr<PropertySet> NewSet(int32_t friendly = 0) {
  auto set = std::make_unique<PropertySet>();
  set->friendly = friendly;
  return set;
}

TEST(PropertySetTest, StartsEmptyWithFreeTextEntries) {
  auto set = NewSet();
  EXPECT_EQ(set->friendly, 0);
  EXPECT_EQ(set->count, 0);
  for (const PropertyEntry& entry : set->entries) {
    ASSERT_EQ(entry.kind, kPropertyText);
    ASSERT_EQ(entry.name, nullptr);
    ASSERT_EQ(entry.value, nullptr);
    ASSERT_EQ(entry.choices, nullptr);
    ASSERT_EQ(entry.editText, nullptr);
  }
}

TEST(PropertySetTest, AddStoresSystemStringsAndAccessorsReadThemBack) {
  auto set = NewSet();
  EXPECT_TRUE(set->Add("Caption", "Grün ☃", kPropertyTextButton, "Edit..."));
  EXPECT_TRUE(set->Add("Empty", nullptr, kPropertyText, nullptr));
  ASSERT_EQ(set->count, 2);

  const PropertyEntry& first = set->entries[0];
  EXPECT_EQ(first.Name(), "Caption");
  EXPECT_EQ(first.Value(), "Grün ☃");
  EXPECT_EQ(first.Choices(), "Edit...");
  EXPECT_EQ(first.kind, kPropertyTextButton);
  // The exchanged form is UTF-16 with its length prefix.
  EXPECT_EQ(std::u16string(first.value), u"Grün ☃");
  EXPECT_EQ(SysStringLen(first.value), 6u);

  // Null texts stay null and read as empty.
  const PropertyEntry& second = set->entries[1];
  EXPECT_EQ(second.value, nullptr);
  EXPECT_EQ(second.Value(), "");
  EXPECT_EQ(second.Choices(), "");
  EXPECT_EQ(set->Find("Empty"), 1);
  EXPECT_EQ(set->Find("empty"), -1);
}

TEST(PropertySetTest, AddChoiceShowsDisplayNamesOnlyInFriendlyForm) {
  struct Case {
    int32_t friendly;
    const char* value;
    const char* expectedValue;
    const char* expectedChoices;
  };
  // Output mode names, both forms.
  const Case cases[] = {
      {0, "1", "1", "0|1|2|"},
      {1, "1", "Blend (50 / 50)", "Replace|Blend (50 / 50)|Add|"},
      {1, "0", "Replace", "Replace|Blend (50 / 50)|Add|"},
      // A value that no row stores stays as it is.
      {0, "7", "7", "0|1|2|"},
      {1, "7", "7", "Replace|Blend (50 / 50)|Add|"},
      // Matching is exact.
      {1, "01", "01", "Replace|Blend (50 / 50)|Add|"},
      {1, "Add", "Add", "Replace|Blend (50 / 50)|Add|"},
  };
  for (const Case& c : cases) {
    auto set = NewSet(c.friendly);
    ASSERT_TRUE(set->AddChoice("OutputMode", c.value, kModes));
    EXPECT_EQ(set->entries[0].Value(), c.expectedValue) << c.friendly << " " << c.value;
    EXPECT_EQ(set->entries[0].Choices(), c.expectedChoices) << c.friendly << " " << c.value;
    EXPECT_EQ(set->entries[0].kind, kPropertyChoiceOrText);
  }

  // An empty table gives empty choices and kind 0, in both forms.
  for (const int32_t friendly : {0, 1}) {
    auto set = NewSet(friendly);
    set->AddChoice("Empty", "x", kModes, 0, kPropertyChoiceOrText);
    EXPECT_EQ(set->entries[0].Value(), "x");
    EXPECT_EQ(set->entries[0].Choices(), "");
    EXPECT_EQ(set->entries[0].kind, kPropertyChoiceOrText);
  }
}

TEST(PropertySetTest, AddIntFormatsTheNumberThenActsAsAddChoice) {
  auto set = NewSet(1);
  set->AddInt("OutputMode", 2, kModes);
  set->AddInt("OutputMode", -5, kModes);
  set->AddInt("Restricted", 0, kModes, kPropertyChoiceOnly);
  set->AddInt("Counted", 1, kModes, 2, kPropertyChoiceOnly);
  EXPECT_EQ(set->entries[0].Value(), "Add");
  EXPECT_EQ(set->entries[1].Value(), "-5");
  EXPECT_EQ(set->entries[2].Value(), "Replace");
  EXPECT_EQ(set->entries[2].kind, kPropertyChoiceOnly);
  EXPECT_EQ(set->entries[2].Choices(), "Replace|Blend (50 / 50)|Add|");
  // A table given by pointer and row count.
  EXPECT_EQ(set->entries[3].Value(), "Blend (50 / 50)");
  EXPECT_EQ(set->entries[3].Choices(), "Replace|Blend (50 / 50)|");
  EXPECT_EQ(set->entries[3].kind, kPropertyChoiceOnly);
}

TEST(PropertySetTest, ValueThroughTableMapsDisplayNamesToStoredValues) {
  const struct {
    const char* value;
    const char* expected;
  } cases[] = {
      {"Add", "2"},       {"Blend (50 / 50)", "1"}, {"2", "2"},  // already stored form
      {"Blend", "Blend"},                                        // no display name
      {"add", "add"},                                            // case matters
      {"", ""},
  };
  auto set = NewSet();
  for (const auto& c : cases) {
    set->Clear();
    set->Add("OutputMode", c.value, kPropertyText, nullptr);
    EXPECT_EQ(set->entries[0].ValueThrough(kModes), c.expected) << c.value;
  }
}

TEST(PropertySetTest, ClearFreesTheEntriesAndKeepsTheCapacity) {
  auto set = NewSet();
  set->AddChoice("OutputMode", "1", kModes);
  set->Add("Other", "v", kPropertyTextButton, "c");
  set->Clear();
  EXPECT_EQ(set->count, 0);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(set->entries[i].name, nullptr);
    EXPECT_EQ(set->entries[i].kind, kPropertyText);
  }
  EXPECT_TRUE(set->Add("Again", "v", kPropertyText, nullptr));
  EXPECT_EQ(set->entries[0].Name(), "Again");
}

TEST(PropertySetTest, AddReplacesStringsAnEntryStillHolds) {
  // A peer may reset count without clearing; the strings left behind are
  // freed by the next Add (the leak checker of the sanitizer build sees it).
  auto set = NewSet();
  set->Add("Old", "old", kPropertyText, "a|b|");
  set->count = 0;
  set->Add("New", "new", kPropertyText, nullptr);
  EXPECT_EQ(set->entries[0].Name(), "New");
  EXPECT_EQ(set->entries[0].choices, nullptr);
}

TEST(PropertySetTest, The1025thEntryIsRefusedAndNothingIsWrittenPastTheRecord) {
  auto set = NewSet();
  for (int32_t i = 0; i < kPropertySetCapacity; ++i) {
    ASSERT_TRUE(set->Add(std::to_string(i).c_str(), "v", kPropertyText, nullptr));
  }
  EXPECT_FALSE(set->Add("1025th", "v", kPropertyText, nullptr));
  EXPECT_FALSE(set->AddChoice("1025th", "1", kModes));
  EXPECT_FALSE(set->AddInt("1025th", 1, kModes));
  EXPECT_EQ(set->count, kPropertySetCapacity);
  EXPECT_EQ(set->entries[kPropertySetCapacity - 1].Name(), "1023");

  // A count that a peer pushed out of range is never followed.
  const struct {
    int32_t count;
    int32_t size;
  } cases[] = {{5000, kPropertySetCapacity}, {-3, 0}};
  for (const auto& c : cases) {
    set->count = c.count;
    EXPECT_EQ(set->Size(), c.size);
    EXPECT_FALSE(set->Add("out", "v", kPropertyText, nullptr));
    EXPECT_EQ(set->Find("out"), -1);
  }
  set->count = kPropertySetCapacity;
  set->Clear();
  EXPECT_EQ(set->count, 0);
  EXPECT_EQ(set->entries[kPropertySetCapacity - 1].name, nullptr);
}

}  // namespace
