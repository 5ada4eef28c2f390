#include "format/xml_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/xml_document.h"

namespace sondrel {
namespace {

// One step of building a file, run both through the writer and through the
// document's edits.
struct Step {
  enum Kind { kOpen, kAttribute, kText, kClose } kind;
  const char* name = "";
  const char* value = "";
};
Step Open(const char* name) { return {Step::kOpen, name}; }
Step Attr(const char* name, const char* value) { return {Step::kAttribute, name, value}; }
Step Text(const char* name, const char* value) { return {Step::kText, name, value}; }
Step Close() { return {Step::kClose}; }

std::string ByWriter(const std::vector<Step>& steps) {
  std::string out;
  XmlWriter writer(&out);
  for (const Step& step : steps) {
    switch (step.kind) {
      case Step::kOpen:
        EXPECT_TRUE(writer.Open(step.name));
        break;
      case Step::kAttribute:
        EXPECT_TRUE(writer.Attribute(step.name, step.value));
        break;
      case Step::kText:
        EXPECT_TRUE(writer.TextElement(step.name, step.value));
        break;
      case Step::kClose:
        writer.Close();
        break;
    }
  }
  EXPECT_EQ(writer.Depth(), 0u);
  return out;
}

std::string ByEdits(const std::vector<Step>& steps) {
  XmlDocument doc;
  bool top = true;
  for (const Step& step : steps) {
    switch (step.kind) {
      case Step::kOpen:
        if (top) {
          EXPECT_TRUE(doc.AddSibling(step.name, ""));
          top = false;
        } else {
          doc.ResetChild();
          EXPECT_TRUE(doc.AddChild(step.name, ""));
          EXPECT_TRUE(doc.Enter());
        }
        break;
      case Step::kAttribute:
        EXPECT_TRUE(doc.SetAttribute(step.name, step.value));
        break;
      case Step::kText:
        doc.ResetChild();
        EXPECT_TRUE(doc.AddChild(step.name, ""));
        EXPECT_TRUE(doc.Enter());
        EXPECT_TRUE(doc.SetContent(step.value, false));
        EXPECT_TRUE(doc.Leave());
        break;
      case Step::kClose:
        doc.Leave();
        break;
    }
  }
  return doc.Text();
}

// The writer's text is the edits' text, byte for byte.
TEST(XmlWriter, SameBytesAsEdits) {
  const std::vector<std::vector<Step>> cases = {
      // an empty root, with and without attributes
      {Open("KXV"), Close()},
      {Open("KXV"), Attr("Version", "1.0"), Close()},
      // entities in attributes and in text; empty text keeps both tags
      {Open("KXV"), Open("Component"), Attr("GUID", "{\"1'}"), Attr("Name", "a<&>b"),
       Open("Properties"), Text("OnEquation", "on=if(t<1,1,0)"), Text("Empty", ""),
       Text("Quote", "\"'"), Close(), Close(), Close()},
      // empty elements beside and inside others
      {Open("KXV"), Open("Layer"), Close(), Open("Layer"), Open("Layer"), Close(), Close(),
       Text("x", "1"), Close()},
      // names that go on past their first token end with that token alone
      {Open("r"), Open("a b"), Attr("a=", "v"), Text("c=d", "t"), Close(), Text("e?", ""), Close()},
      // deep nesting
      {Open("a"), Open("b"), Open("c"), Open("d"), Text("e", "v"), Close(), Close(), Close(),
       Close()},
  };
  for (const auto& steps : cases) {
    const std::string written = ByWriter(steps);
    EXPECT_EQ(written, ByEdits(steps));
    XmlDocument reread;
    EXPECT_TRUE(reread.Parse(written)) << written;
  }
}

// Names that would not read back are refused and write nothing.
TEST(XmlWriter, RefusesNames) {
  std::string out;
  XmlWriter writer(&out);
  for (const char* name : {"", " a", "/a", "a/", "a<b", "a\"b", "!a", "=a"}) {
    EXPECT_FALSE(writer.Open(name)) << name;
    EXPECT_FALSE(writer.TextElement(name, "v")) << name;
  }
  EXPECT_EQ(out, "");
  ASSERT_TRUE(writer.Open("a"));
  EXPECT_FALSE(writer.Attribute("b c\"", "v"));
  ASSERT_TRUE(writer.TextElement("b", "v"));
  EXPECT_FALSE(writer.Attribute("late", "v")) << "the start tag is closed";
  writer.Close();
  EXPECT_EQ(out, "<a>\r\n<b>v</b>\r\n</a>\r\n");
}

// AddChildren gives the text of one AddChild per element, leaves main where it
// was with the last new element as the child, and offsets as a fresh parse.
TEST(XmlWriter, AddChildrenAsEdits) {
  struct Case {
    const char* comment;
    const char* document;
    const char* path;  // main, entered from the root
  };
  const Case cases[] = {
      {"an empty element opens", "<KXV Version=\"1.0\"/>\r\n", ""},
      {"after the last child", "<a>\r\n<b/>\r\n<c>t</c>\r\n</a>\r\n", ""},
      {"in an element holding only text", "<a>text</a>", ""},
      {"inside a nested element, before later ones", "<a><b><x/></b><c/></a>", "b"},
      {"an empty tag ending in //", "<a x=\"1\"//>", ""},
  };
  const std::string elements = "<p>1</p>\r\n<q/>\r\n<r>\r\n<s>2</s>\r\n</r>\r\n";
  for (const Case& c : cases) {
    XmlDocument bulk;
    XmlDocument edits;
    ASSERT_TRUE(bulk.Parse(c.document));
    ASSERT_TRUE(edits.Parse(c.document));
    for (XmlDocument* doc : {&bulk, &edits}) {
      ASSERT_TRUE(doc->FindNext(""));
      if (*c.path) {
        ASSERT_TRUE(doc->FindChild(c.path));
        ASSERT_TRUE(doc->Enter());
      }
    }
    ASSERT_TRUE(bulk.AddChildren(elements)) << c.comment;
    for (const char* name : {"p", "q", "r"}) {
      edits.ResetChild();
      ASSERT_TRUE(edits.AddChild(name, std::string(name) == "p" ? "1" : "")) << c.comment;
    }
    ASSERT_TRUE(edits.Enter());
    ASSERT_TRUE(edits.AddChild("s", "2"));
    ASSERT_TRUE(edits.Leave());
    EXPECT_EQ(bulk.Text(), edits.Text()) << c.comment;
    EXPECT_EQ(bulk.Depth(), edits.Depth()) << c.comment;
    EXPECT_EQ(bulk.ChildName(), "r") << c.comment;
    EXPECT_EQ(bulk.ElementName(), edits.ElementName()) << c.comment;
    const auto offsets = [](const XmlDocument& doc) {
      std::vector<std::vector<int32_t>> out;
      doc.ForEachElement([&](int32_t node, int32_t depth) {
        const XmlNode& e = doc.Node(node);
        out.push_back({e.tagOpen, e.tagClose, e.endOpen, e.endClose, e.next, depth});
      });
      return out;
    };
    EXPECT_EQ(offsets(bulk), offsets(edits)) << c.comment;
  }
}

// Text that is not whole elements changes nothing.
TEST(XmlWriter, AddChildrenRefuses) {
  XmlDocument doc;
  EXPECT_FALSE(doc.AddChildren("<a/>\r\n")) << "no main element";
  ASSERT_TRUE(doc.Parse("<a><b/></a>"));
  ASSERT_TRUE(doc.FindNext(""));
  for (const char* bad : {"<c>\r\n", "</a><d/>", "<c></d>"}) {
    EXPECT_FALSE(doc.AddChildren(bad)) << bad;
    EXPECT_EQ(doc.Text(), "<a><b/></a>") << bad;
    EXPECT_EQ(doc.ElementName(), "a");
  }
  EXPECT_TRUE(doc.AddChildren(""));
  EXPECT_EQ(doc.Text(), "<a><b/></a>");
}

}  // namespace
}  // namespace sondrel
