// Fuzz target for the XML engine: parse any bytes; when they parse, walk every
// element through the cursor and read it, make one edit chosen by the first
// bytes, then check that the edited text parses again into the same offsets;
// elements added in one edit must give the text of one edit per element.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "format/xml_document.h"
#include "format/xml_writer.h"

namespace {

using sondrel::XmlDocument;
using sondrel::XmlNode;

constexpr size_t kMaxParamBytes = 8;

void Require(bool condition) {
  if (!condition) std::abort();
}

// Offsets and depth of every element in document order, walked without
// recursion through the table's links.
std::vector<int32_t> Offsets(const XmlDocument& doc) {
  std::vector<int32_t> out;
  doc.ForEachElement([&](int32_t node, int32_t depth) {
    const XmlNode& e = doc.Node(node);
    Require(e.tagOpen < e.tagClose && e.tagClose <= e.endClose && e.endClose <= e.next);
    Require(e.next <= static_cast<int32_t>(doc.Text().size()));
    out.insert(out.end(), {e.tagOpen, e.tagClose, e.endOpen, e.endClose, e.next, depth});
  });
  return out;
}

void ReadMain(const XmlDocument& doc, std::string_view probe) {
  const std::string name = doc.ElementName();
  Require(!name.empty());
  (void)doc.Attribute(name);
  (void)doc.Attribute(probe);
  // The list agrees with the lookup: a name's first value is what it finds.
  const auto attributes = doc.Attributes();
  for (size_t i = 0; i < attributes.size(); ++i) {
    bool first = true;
    for (size_t j = 0; j < i; ++j) first = first && attributes[j].first != attributes[i].first;
    if (first) Require(doc.Attribute(attributes[i].first) == attributes[i].second);
  }
  (void)doc.Content();
  (void)doc.ChildName();
  (void)doc.ChildContent();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  XmlDocument doc;
  if (!doc.Parse(text)) {
    Require(!doc.Error().empty() && !doc.HasRoot());
    return 0;
  }
  const uint8_t op = size > 0 ? data[0] : 0;
  const uint8_t target = size > 1 ? data[1] : 0;
  const std::string_view param = text.substr(std::min<size_t>(2, size), kMaxParamBytes);
  const std::string_view name = param.substr(0, 1 + (op >> 5) % kMaxParamBytes);

  // Every element, depth first, through the cursor alone; remember the
  // element to edit as a path of child positions.
  Require(doc.FindNext(""));
  ReadMain(doc, param);
  int32_t visited = 1;
  int32_t targetDepth = 0;
  std::vector<int32_t> path;    // child positions down to the current main
  std::vector<int32_t> chosen;  // the path of the element to edit
  int32_t position = 0;
  for (;;) {
    if (doc.FindChild("")) {
      ReadMain(doc, param);
      Require(doc.Enter());
      path.push_back(position);
      position = 0;
      ReadMain(doc, param);
      if (visited++ == target) {
        chosen = path;
        targetDepth = doc.Depth();
      }
    } else {
      if (!doc.Leave()) break;
      position = path.back() + 1;
      path.pop_back();
    }
  }
  Require(doc.Depth() == 0);
  (void)doc.FindChild(param);
  (void)doc.FindNext(param);

  // Back to the chosen element (the root when the target was past the end).
  Require(doc.FindNext("/"));
  for (int32_t index : chosen) {
    doc.ResetChild();
    for (int32_t i = 0; i <= index; ++i) Require(doc.FindChild(""));
    Require(doc.Enter());
  }
  Require(doc.Depth() == targetDepth);

  const std::string before = doc.Text();
  bool edited = false;
  switch (op % 7) {
    case 0:
      edited = doc.AddChild(name, "");
      break;
    case 1:
      edited = doc.AddChild(name, param);
      break;
    case 2:
      edited = doc.AddSibling(name, param);
      break;
    case 3:
      edited = doc.SetAttribute(name, param);
      break;
    case 4:
      edited = doc.SetContent(param, false);
      break;
    case 5:
      edited = doc.SetContent(param, true);
      break;
    default: {
      // Elements written in one pass and added in one edit give the text
      // that the same elements added one edit at a time give.
      std::string elements;
      sondrel::XmlWriter writer(&elements);
      if (writer.Open(name)) {
        writer.Attribute(name, param);
        writer.TextElement(name, param);
        writer.Close();
      }
      XmlDocument oneByOne = doc;
      oneByOne.ResetChild();
      const bool stepwise = !elements.empty() && oneByOne.AddChild(name, "") && oneByOne.Enter() &&
                            oneByOne.SetAttribute(name, param) && oneByOne.AddChild(name, "") &&
                            oneByOne.Enter() && oneByOne.SetContent(param, false);
      edited = doc.AddChildren(elements) && !elements.empty();
      Require(edited == stepwise);
      if (edited) Require(doc.Text() == oneByOne.Text());
      break;
    }
  }
  if (!edited) {
    Require(doc.Text() == before);
    return 0;
  }
  XmlDocument again;
  Require(again.Parse(doc.Text()));
  Require(Offsets(again) == Offsets(doc));
  return 0;
}
