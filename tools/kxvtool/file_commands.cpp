// kxvtool dump and resave: a visualization file as the engine reads it, and
// the engine's own writing of it. External conformance tests read dump's
// output, so its form is fixed.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "engine/visualization.h"
#include "platform/file.h"
#include "tools/kxvtool/arguments.h"
#include "tools/kxvtool/commands.h"

namespace sondrel::kxvtool {
namespace {

// Two blanks per depth: depth 3 gives six.
void Indent(std::string* out, int depth) { out->append(static_cast<size_t>(depth) * 2, ' '); }

// Declared ahead because DumpLayer and DumpList call each other for nested groups.
void DumpList(const LayerList& list, int depth, std::string* out);

void DumpLayer(Layer& layer, int depth, std::string* out) {
  Indent(out, depth);
  // A group prints "Layer", then its properties, then its children one level deeper. A component
  // layer prints its name and GUID, then its properties. A layer whose plug-in is absent prints
  // the properties kept from the file.
  if (layer.Kind() == kLayerGroup) {
    *out += "Layer\n";
  } else if (layer.Kind() == kLayerComponent && layer.GetComponent()) {
    *out += std::string("Component ") + layer.GetComponent()->name + " " +
            layer.GetComponent()->guid + "\n";
  } else if (const Layer::MissingComponent* missing = layer.Missing()) {
    // A missing record with no GUID but a kept element is the too-deep form: one line and nothing
    // beneath it.
    if (missing->guid.empty() && !missing->element.empty()) {
      *out += "Layer (nested too deep, kept as read)\n";
      return;
    }
    *out += "Component (missing) " + missing->guid + "\n";
    for (const auto& [name, value] : missing->properties) {
      Indent(out, depth + 1);
      *out += name + " = " + value + "\n";
    }
    return;
  } else {
    return;
  }
  // friendly 0: the values as stored. On the heap: a set is tens of
  // kilobytes and this runs once per nesting level.
  auto set = std::make_unique<PropertySet>();
  layer.GetProperties(set.get());
  for (int32_t i = 0; i < set->Size(); ++i) {
    Indent(out, depth + 1);
    *out += set->entries[i].Name() + " = " + set->entries[i].Value() + "\n";
  }
  if (layer.Kind() == kLayerGroup) DumpList(*layer.List(), depth + 1, out);
}

// Layers are dumped in list order, each at the same depth.
void DumpList(const LayerList& list, int depth, std::string* out) {
  for (int32_t i = 0; i < list.Count(); ++i) DumpLayer(*list.At(i), depth, out);
}

// Help wins anywhere among the arguments and before the count is checked, so "dump a b --help"
// prints help.
bool WantsHelp(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
  }
  return false;
}

}  // namespace

int RunDump(int argc, char** argv) {
  if (WantsHelp(argc, argv)) {
    std::printf(
        "usage: kxvtool dump FILE\n"
        "\n"
        "Loads FILE with the bundle's component plug-ins and prints its layer tree:\n"
        "one line per layer, two blanks per depth (\"Layer\" for a group,\n"
        "\"Component NAME GUID\", or \"Component (missing) GUID\" when its plug-in is\n"
        "absent), and under each layer its properties as \"NAME = VALUE\". Groups\n"
        "nested deeper than 128 show as \"Layer (nested too deep, kept as read)\".\n"
        "FILE may be at most 512 MB.\n");
    return 0;
  }
  if (argc != 1) return UsageError("dump", "give one FILE");
  std::string why;
  // On refusal CheckInputFile fills why, which is printed as `kxvtool: FILE: WHY` with exit 1.
  if (!CheckInputFile(argv[0], &why)) return Failure(argv[0], why);
  Visualization visualization;
  if (visualization.Load(argv[0]) != 0)
    return Failure(argv[0], Printable(visualization.LoadError()));
  // The tree is gathered into one string so that the layers stay locked only for the walk; stdout
  // is written after UnlockLayers.
  std::string out;
  Layer* root = visualization.LockLayers();
  DumpList(*root->List(), 0, &out);
  visualization.UnlockLayers();
  // A short write and a failed flush both end as the same failure, with exit 1.
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
    return Failure("dump", "cannot write the output");
  }
  return 0;
}

int RunResave(int argc, char** argv) {
  if (WantsHelp(argc, argv)) {
    std::printf(
        "usage: kxvtool resave IN OUT\n"
        "\n"
        "Loads IN with the bundle's component plug-ins and saves it to OUT as the\n"
        "engine writes visualization files. OUT is replaced only when written whole;\n"
        "when OUT is a symbolic link the file it names is replaced. IN may be at most\n"
        "512 MB.\n");
    return 0;
  }
  if (argc != 2) return UsageError("resave", "give IN and OUT");
  // An empty name would make Save write IN over itself.
  if (argv[1][0] == '\0') return UsageError("resave", "OUT is empty");
  std::string why;
  if (!CheckInputFile(argv[0], &why)) return Failure(argv[0], why);
  // An interrupted save leaves no temporary file beside OUT.
  RemoveTemporaryFilesOnSignals();
  Visualization visualization;
  if (visualization.Load(argv[0]) != 0)
    return Failure(argv[0], Printable(visualization.LoadError()));
  // Any nonzero result from Save fails the command, with SaveError's text in parentheses after
  // OUT.
  if (visualization.Save(argv[1]) != 0) {
    return Failure(argv[1], "cannot be written (" + visualization.SaveError() + ")");
  }
  return 0;
}

}  // namespace sondrel::kxvtool
