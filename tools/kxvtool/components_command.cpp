// kxvtool components [--folder DIR]: loads the component catalogue as the
// display would (from the module folder beside the engine library, or from
// DIR) and prints one line per record in catalogue order:
//   INDEX CATEGORY GUID NAME
// one blank between fields, NAME last since it may hold blanks. External
// conformance tests read this output, so it stays exactly so.
//
// kxvtool components --markdown [--folder DIR]: the same catalogue as the
// reference page of docs/components.md: the properties every layer and every
// group has, then each component type's properties with their defaults and
// choices, as a fresh component reports them.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tools/kxvtool/commands.h"
#include "components/component_catalogue.h"
#include "engine/layer.h"
#include "platform/file.h"

namespace sondrel::kxvtool {
namespace {

constexpr char kCommand[] = "components";
constexpr char kUsage[] = "usage: kxvtool components [--folder DIR]\n";
// --help adds the page form; a usage error keeps the one line above.
constexpr char kHelpMarkdown[] =
    "       kxvtool components --markdown [--folder DIR]   the properties of every type as "
    "Markdown\n";

// A usage error prints the usage line itself, not UsageError's form: the
// command's tests hold its stderr to exactly this text.
int Usage() {
  std::fputs(kUsage, stderr);
  return kExitUsage;
}

// One line per record: INDEX CATEGORY GUID NAME.
void ListRecords(const ComponentCatalogue& catalogue) {
  for (int32_t i = 0; i < catalogue.Count(); ++i) {
    const ComponentInfo* record = catalogue.RecordAt(i);
    std::printf("%d %d %.*s %.*s\n", static_cast<int>(i), static_cast<int>(record->category),
                static_cast<int>(strnlen(record->guid, sizeof record->guid)), record->guid,
                static_cast<int>(strnlen(record->name, sizeof record->name)), record->name);
  }
}

// ===== The Markdown page ===================================================

// The Insert menu shows the groups 0 to 3, in that order.
constexpr int32_t kLastMenuGroup = 3;

std::vector<std::string> SplitChoices(const std::string& choices) {
  std::vector<std::string> parts;
  size_t begin = 0;
  for (size_t bar = choices.find('|'); bar != std::string::npos; bar = choices.find('|', begin)) {
    parts.push_back(choices.substr(begin, bar - begin));
    begin = bar + 1;
  }
  if (begin < choices.size()) parts.push_back(choices.substr(begin));
  return parts;
}

// `text` as a code span inside a table cell: a bar is escaped so that it does
// not end the cell, line breaks are shown as a return mark, and a text that
// holds backquotes is fenced with more of them.
std::string Code(const std::string& text) {
  if (text.empty()) return "(empty)";
  std::string body;
  for (char c : text) {
    if (c == '|') {
      body += "\\|";
    } else if (c == '\n') {
      body += "\u21b5";
    } else if (c != '\r') {
      body += c;
    }
  }
  const std::string fence = body.find('`') == std::string::npos ? "`" : "`` ";
  const std::string close = fence == "`" ? "`" : " ``";
  return fence + body + close;
}

const char* KindText(int32_t kind) {
  switch (kind) {
    case kPropertyChoiceOrText:
      return "list or typed";
    case kPropertyText:
      return "typed";
    case kPropertyTextButton:
      return "text editor";
    case kPropertyChoiceOnly:
      return "list only";
  }
  return "typed";
}

// One table row per property: `stored` holds the values a file stores,
// `shown` the same entries as the editor shows them.
void PrintPropertyTable(const PropertySet& stored, const PropertySet& shown) {
  std::printf("| property | default | editor | choices |\n|---|---|---|---|\n");
  for (int32_t i = 0; i < stored.Size(); ++i) {
    const PropertyEntry& entry = stored.entries[i];
    const PropertyEntry* display = i < shown.Size() ? &shown.entries[i] : nullptr;
    std::string value = Code(entry.Value());
    if (display != nullptr && display->Value() != entry.Value()) {
      value += " (shown as " + Code(display->Value()) + ")";
    }
    std::string choices;
    if (entry.kind == kPropertyTextButton) {
      choices = "button " + Code(entry.Choices());
    } else {
      const std::vector<std::string> values = SplitChoices(entry.Choices());
      const std::vector<std::string> names =
          display != nullptr ? SplitChoices(display->Choices()) : values;
      for (size_t k = 0; k < values.size(); ++k) {
        if (!choices.empty()) choices += ", ";
        if (names.size() == values.size() && names[k] != values[k]) {
          choices += Code(names[k]) + " = " + Code(values[k]);
        } else {
          choices += Code(values[k]);
        }
      }
    }
    std::printf("| %s | %s | %s | %s |\n", entry.Name().c_str(), value.c_str(),
                KindText(entry.kind), choices.c_str());
  }
  std::printf("\n");
}

void PrintLayerSection() {
  std::printf(
      "## Every layer\n\n"
      "Every layer's properties begin with `OnEquation`, the equation that decides\n"
      "frame by frame whether the layer draws (see [equations.md](equations.md)).\n"
      "Its default is `on=1`. A preset name typed or stored in its place stands for\n"
      "the preset's equation:\n\n"
      "| preset | equation |\n|---|---|\n");
  for (const PropertyChoice& preset : kOnEquationPresets) {
    std::printf("| %s | %s |\n", preset.display, Code(preset.stored).c_str());
  }
  std::printf(
      "\n## Group layers\n\n"
      "A group layer draws its children into a picture of its own and lays that\n"
      "picture onto its parent's. After `OnEquation` it has:\n\n");
  PropertySet stored;
  PropertySet shown;
  shown.friendly = 1;
  const std::unique_ptr<Layer> group = Layer::CreateGroupLayer(nullptr, nullptr);
  group->GetProperties(&stored);
  group->GetProperties(&shown);
  PropertySet groupStored;
  PropertySet groupShown;
  groupShown.friendly = 1;
  // The group's own entries, without the OnEquation that heads them.
  for (int32_t i = 1; i < stored.Size(); ++i) {
    const PropertyEntry& a = stored.entries[i];
    const PropertyEntry& b = shown.entries[i];
    groupStored.Add(a.Name().c_str(), a.Value().c_str(), a.kind, a.Choices().c_str());
    groupShown.Add(b.Name().c_str(), b.Value().c_str(), b.kind, b.Choices().c_str());
  }
  PrintPropertyTable(groupStored, groupShown);
}

// The anchor a Markdown renderer gives a heading: lower case, blanks as "-",
// other punctuation dropped.
std::string Slug(const std::string& heading) {
  std::string slug;
  for (char c : heading) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      slug += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (c == ' ' || c == '-') {
      slug += '-';
    } else if (c == '_') {
      slug += c;
    }
  }
  return slug;
}

// The component types in the Insert menu's order: by group, then by name
// without regard to case. Independent of the order the folder lists the
// libraries in, so that the page is the same on every machine.
std::vector<int32_t> MenuOrder(const ComponentCatalogue& catalogue) {
  std::vector<int32_t> order;
  std::vector<std::string> names;
  std::vector<int32_t> indices;
  for (int32_t category = 0; category <= kLastMenuGroup; ++category) {
    catalogue.ListByCategory(category, &names, &indices);
    order.insert(order.end(), indices.begin(), indices.end());
  }
  // A type of no menu group is still described, after the others.
  for (int32_t i = 0; i < catalogue.Count(); ++i) {
    const int32_t category = catalogue.RecordAt(i)->category;
    if (category < 0 || category > kLastMenuGroup) order.push_back(i);
  }
  return order;
}

void PrintMarkdown(ComponentCatalogue& catalogue) {
  std::printf(
      "# Component properties\n\n"
      "<!-- Generated by `kxvtool components --markdown`; do not edit by hand. -->\n\n"
      "Every property of every layer and of every component type the shipped\n"
      "plug-ins offer, as a fresh layer reports it. The *default* is what a new\n"
      "layer holds and what a `.kxv` file stores; where the editor shows a name in\n"
      "its place, the name follows. *Choices* are the editor's drop-down entries, as\n"
      "`shown name` = `stored value` where the two differ. A file may store the shown\n"
      "name too. *Editor* says how the property list edits the value: a list that\n"
      "also takes typed text, a list only, typed text, or a button that opens a text\n"
      "editor.\n\n");
  PrintLayerSection();
  const std::vector<int32_t> order = MenuOrder(catalogue);
  std::printf("## Component types\n\nIn the order of the editor's Insert menu:\n\n");
  for (int32_t index : order) {
    const ComponentInfo* record = catalogue.RecordAt(index);
    const std::string name(record->name, strnlen(record->name, sizeof record->name));
    std::printf("- [%s](#%s)\n", name.c_str(), Slug(name).c_str());
  }
  std::printf("\n");
  for (int32_t index : order) {
    const ComponentInfo* record = catalogue.RecordAt(index);
    const std::string name(record->name, strnlen(record->name, sizeof record->name));
    const std::string guid(record->guid, strnlen(record->guid, sizeof record->guid));
    std::printf("### %s\n\n`GUID=\"%s\"`, ", name.c_str(), guid.c_str());
    if (record->category >= 0 && record->category <= kLastMenuGroup) {
      std::printf("group %d of %d in the Insert menu.\n\n", static_cast<int>(record->category) + 1,
                  kLastMenuGroup + 1);
    } else {
      std::printf("in no group of the Insert menu.\n\n");
    }
    Component* component = nullptr;
    catalogue.Create(index, &component);
    if (component == nullptr) {
      std::printf("(The plug-in could not create this type.)\n\n");
      continue;
    }
    PropertySet stored;
    PropertySet shown;
    shown.friendly = 1;
    component->GetProperties(&stored);
    component->GetProperties(&shown);
    component->Destroy(kDestroyFreesObject);
    if (stored.Size() == 0) {
      std::printf("No properties of its own.\n\n");
      continue;
    }
    PrintPropertyTable(stored, shown);
  }
}

}  // namespace

int RunComponents(int argc, char** argv) {
  std::string folder;
  bool folderGiven = false;
  bool markdown = false;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      std::fputs(kHelpMarkdown, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--markdown") == 0 && !markdown) {
      markdown = true;
      continue;
    }
    if (std::strcmp(argv[i], "--folder") == 0 && i + 1 < argc && !folderGiven) {
      folder = argv[++i];
      folderGiven = true;
      continue;
    }
    return Usage();
  }

  ComponentCatalogue catalogue;
  if (folderGiven) {
    FileInfo info;
    if (folder.empty() || !FindFile(folder, &info) || !info.isFolder) {
      return Failure(kCommand, folder + ": no such folder");
    }
    catalogue.SetSearchFolder(folder);
  } else if (catalogue.SearchFolder().empty()) {
    return Failure(kCommand, "the engine library's folder cannot be found");
  }
  catalogue.LoadAll();

  if (markdown) {
    PrintMarkdown(catalogue);
  } else {
    ListRecords(catalogue);
  }
  if (std::fflush(stdout) != 0) {
    return Failure(kCommand, std::string("cannot write the list: ") + std::strerror(errno));
  }
  return 0;
}

}  // namespace sondrel::kxvtool
