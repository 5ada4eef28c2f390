#include "format/xml_document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sondrel {
namespace {

// Every element in document order as "name@depth", joined by blanks; walks the
// node table without recursion so that deep documents can be checked.
std::string Outline(const XmlDocument& doc) {
  std::string out;
  std::vector<int32_t> stack;
  for (int32_t node = doc.Node(0).firstChild; node != 0;) {
    const XmlNode& element = doc.Node(node);
    std::string name;
    for (int32_t p = element.tagOpen + 1; p < element.tagClose; ++p) {
      const char c = doc.Text()[static_cast<size_t>(p)];
      if (c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '/' || c == '>') break;
      name.push_back(c);
    }
    if (!out.empty()) out.push_back(' ');
    out += name + "@" + std::to_string(stack.size());
    if (element.firstChild != 0) {
      stack.push_back(node);
      node = element.firstChild;
      continue;
    }
    node = element.nextSibling;
    while (node == 0 && !stack.empty()) {
      node = doc.Node(stack.back()).nextSibling;
      stack.pop_back();
    }
  }
  return out;
}

// The recorded offsets of every element, in document order, for comparing an
// edited document with a fresh parse of its text.
std::vector<std::vector<int32_t>> Offsets(const XmlDocument& doc) {
  std::vector<std::vector<int32_t>> out;
  doc.ForEachElement([&](int32_t node, int32_t depth) {
    const XmlNode& e = doc.Node(node);
    out.push_back({e.tagOpen, e.tagClose, e.endOpen, e.endClose, e.next, depth});
  });
  return out;
}

void ExpectMatchesFreshParse(const XmlDocument& edited) {
  XmlDocument fresh;
  ASSERT_TRUE(fresh.Parse(edited.Text())) << fresh.Error() << "\n" << edited.Text();
  EXPECT_EQ(Offsets(edited), Offsets(fresh)) << edited.Text();
}

// Parsing: the element list of small documents, or the failure message.
TEST(XmlParse, ElementsAndMessages) {
  struct Case {
    const char* text;
    const char* outline;  // nullptr: the parse fails with `message`
    const char* message;
  };
  const Case cases[] = {
      // An element holding one empty element; an unclosed start tag inside.
      {"<a><b/></a>", "a@0 b@1", nullptr},
      {"<a><b></a>", nullptr, "End tag does not correspond to b"},
      // The end tag may stop at the end of the text without ">".
      {"<a><b/></a", "a@0 b@1", nullptr},
      {"<a><b></b", nullptr, "End tag of a element not found"},
      // An open string in an end tag runs to the end of the text, so an inner
      // element's parent finds no end tag after it.
      {"<a></a \"x", "a@0", nullptr},
      {"<r><a></a \"x></r>\"", nullptr, "End tag of r element not found"},
      // Declarations, processing instructions, comments and CDATA are skipped.
      {"<?xml version=\"1.0\"?>\r\n<!-- <x> -->\r\n<a/>", "a@0", nullptr},
      {"<!DOCTYPE a><a><!-- <b> --><c/><![CDATA[<d>]]></a>", "a@0 c@1", nullptr},
      // Only the first top-level element is read; text around it is ignored.
      {"text <a/><b/>", "a@0", nullptr},
      {"<a>x<b>y</b>z<c  k=\"v\"/>\r\n</a>trailing", "a@0 b@1 c@1", nullptr},
      // End tags: blanks between tokens, extra tokens, a name going on with "[".
      {"<a>< /a >", "a@0", nullptr},
      {"<a></a x=\"1\">", "a@0", nullptr},
      {"<a></a[1]>", "a@0", nullptr},
      {"<a[1]></a>", nullptr, "End tag does not correspond to a[1]"},
      {"<a></A>", nullptr, "End tag does not correspond to a"},
      {"<ab></a>", nullptr, "End tag does not correspond to ab"},
      // The eight ways to fail that a text can reach.
      {"", nullptr, "Element tag not found"},
      {"no tags", nullptr, "Element tag not found"},
      {"</a>", nullptr, "Element tag not found"},
      {"<", nullptr, "Abrupt end within tag"},
      {"<a><  ", nullptr, "Abrupt end within tag"},
      {"<\"a\">", nullptr, "Tag starts with quote"},
      {"<a", nullptr, "End of tag not found"},
      {"<!-- open", nullptr, "End of tag not found"},
      {"<?pi", nullptr, "End of tag not found"},
      {"<a>text", nullptr, "End tag of a element not found"},
      {"<a></", nullptr, "End tag not completed for element a"},
      {"<a></b>", nullptr, "End tag does not correspond to a"},
  };
  for (const Case& c : cases) {
    XmlDocument doc;
    const bool parsed = doc.Parse(c.text);
    if (c.outline != nullptr) {
      ASSERT_TRUE(parsed) << c.text << ": " << doc.Error();
      EXPECT_TRUE(doc.HasRoot()) << c.text;
      EXPECT_EQ(Outline(doc), c.outline) << c.text;
      EXPECT_EQ(doc.Error(), "") << c.text;
    } else {
      EXPECT_FALSE(parsed) << c.text;
      EXPECT_FALSE(doc.HasRoot()) << c.text;
      EXPECT_EQ(doc.Error(), c.message) << c.text;
      EXPECT_EQ(doc.Text(), c.text);
    }
  }
}

// A failed parse forgets the previous document; a later parse starts afresh.
TEST(XmlParse, ReplacesEverything) {
  XmlDocument doc;
  ASSERT_TRUE(doc.Parse("<a><b/></a>"));
  ASSERT_TRUE(doc.FindChild("b"));
  ASSERT_TRUE(doc.Enter());
  EXPECT_FALSE(doc.Parse("<a>"));
  EXPECT_EQ(doc.Depth(), 0);
  EXPECT_EQ(doc.Main(), 0);
  EXPECT_EQ(doc.NodeCount(), 1);
  EXPECT_FALSE(doc.FindChild(""));
  ASSERT_TRUE(doc.Parse("<c/>"));
  EXPECT_EQ(doc.Error(), "");
  EXPECT_EQ(Outline(doc), "c@0");
}

// Robustness: every prefix of a document parses or fails with a message, and
// reading what parsed stays inside the text.
TEST(XmlParse, TruncatedAtEveryByte) {
  const std::string full =
      "<?xml version=\"1.0\"?><!-- c --><KXV Version=\"1.0\">\r\n"
      "<Component GUID=\"{1}\" Name=\"a &amp; b\"><Properties>"
      "<OnEquation><![CDATA[on=if(t<1,1,0)]]></OnEquation><X>&lt;&gt</X>"
      "</Properties></Component><Layer/></KXV >";
  for (size_t length = 0; length <= full.size(); ++length) {
    XmlDocument doc;
    const std::string prefix = full.substr(0, length);
    if (doc.Parse(prefix)) {
      while (doc.FindChild("") && doc.Enter()) {
        (void)doc.ElementName();
        (void)doc.Attribute("GUID");
        (void)doc.Content();
      }
    } else {
      EXPECT_FALSE(doc.Error().empty()) << prefix;
    }
  }
}

// Robustness: nesting far deeper than any call stack could follow.
TEST(XmlParse, DeepNesting) {
  constexpr int kLevels = 300000;
  std::string text;
  for (int i = 0; i < kLevels; ++i) text += "<a>";
  XmlDocument doc;
  EXPECT_FALSE(doc.Parse(text));
  EXPECT_EQ(doc.Error(), "End tag of a element not found");

  for (int i = 0; i < kLevels; ++i) text += "</a>";
  ASSERT_TRUE(doc.Parse(text));
  int entered = 0;
  while (doc.Enter()) ++entered;
  EXPECT_EQ(entered, kLevels - 1);
  EXPECT_EQ(doc.Depth(), kLevels - 1);
  ASSERT_TRUE(doc.AddChild("b", "deep"));
  ExpectMatchesFreshParse(doc);
}

// Robustness: long names and values and thousands of attributes.
TEST(XmlParse, LongNamesAndManyAttributes) {
  const std::string name(100000, 'n');
  const std::string value(100000, 'v');
  std::string text = "<" + name;
  for (int i = 0; i < 5000; ++i)
    text += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  text += " last=\"" + value + "\">x</" + name + ">";
  XmlDocument doc;
  ASSERT_TRUE(doc.Parse(text)) << doc.Error();
  ASSERT_TRUE(doc.FindNext(name));
  EXPECT_EQ(doc.ElementName(), name);
  EXPECT_EQ(doc.Attribute("a4999"), "4999");
  EXPECT_EQ(doc.Attribute("last"), value);
  EXPECT_EQ(doc.Content(), "x");
}

const char kVisualization[] =
    "<KXV Version=\"1.0\">\r\n"
    "<Component GUID=\"g1\" Name=\"n1\">\r\n"
    "<Properties>\r\n<OnEquation>on=1</OnEquation>\r\n</Properties>\r\n"
    "</Component>\r\n"
    "<!-- a group -->\r\n"
    "<Layer>\r\n"
    "<Properties>\r\n<OnEquation>on=0</OnEquation>\r\n</Properties>\r\n"
    "<Component GUID=\"g2\" Name=\"n2\"/>\r\n"
    "</Layer>\r\n"
    "</KXV>\r\n";

// Names and paths for FindChild from a fresh cursor (main becomes the root).
TEST(XmlNavigation, FindChildPaths) {
  struct Case {
    const char* path;
    const char* name;  // the child found, or nullptr
    const char* guid;  // its GUID, when it has one
  };
  const Case cases[] = {
      {"", "Component", "g1"},
      {"*", "Component", "g1"},
      {"Layer", "Layer", ""},
      {"Layer/Component", "Component", "g2"},
      {"Layer/Properties/OnEquation", "OnEquation", ""},
      {"*/Properties", "Properties", ""},  // descends into the first element only
      {"/KXV", "KXV", ""},
      {"/KXV/Layer/Component", "Component", "g2"},
      // A name may go on with a blank, "=", "/" or "[".
      {"Layer[2]", "Layer", ""},
      {"Layer x", "Layer", ""},
      {"Layer=1", "Layer", ""},
      // Whole names only, case-sensitive.
      {"Lay", nullptr, nullptr},
      {"Layers", nullptr, nullptr},
      {"layer", nullptr, nullptr},
      {"Component/Layer", nullptr, nullptr},
      {"/Layer", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    XmlDocument doc;
    ASSERT_TRUE(doc.Parse(kVisualization));
    const bool found = doc.FindChild(c.path);
    if (c.name == nullptr) {
      EXPECT_FALSE(found) << c.path;
      EXPECT_EQ(doc.Child(), 0) << c.path;
      continue;
    }
    ASSERT_TRUE(found) << c.path;
    EXPECT_EQ(doc.ChildName(), c.name) << c.path;
    ASSERT_TRUE(doc.Enter());
    EXPECT_EQ(doc.Attribute("GUID"), c.guid) << c.path;
  }
}

// The cursor: Enter and Leave keep the depth, FindChild goes on after the
// current child, FindNext moves main among its siblings.
TEST(XmlNavigation, Cursor) {
  XmlDocument doc;
  ASSERT_TRUE(doc.Parse(kVisualization));
  EXPECT_EQ(doc.ElementName(), "");
  EXPECT_FALSE(doc.Leave());
  ASSERT_TRUE(doc.FindNext("KXV"));
  EXPECT_EQ(doc.ElementName(), "KXV");
  EXPECT_FALSE(doc.FindNext(""));  // the root has no siblings
  EXPECT_FALSE(doc.Leave());       // depth 0

  ASSERT_TRUE(doc.FindChild(""));
  EXPECT_EQ(doc.ChildName(), "Component");
  ASSERT_TRUE(doc.FindChild(""));
  EXPECT_EQ(doc.ChildName(), "Layer");
  EXPECT_FALSE(doc.FindChild("Component"));  // none after Layer
  EXPECT_EQ(doc.ChildName(), "Layer");

  ASSERT_TRUE(doc.Enter());  // Layer
  EXPECT_EQ(doc.Depth(), 1);
  EXPECT_EQ(doc.ElementName(), "Layer");
  ASSERT_TRUE(doc.Enter());  // its first child, Properties
  EXPECT_EQ(doc.ElementName(), "Properties");
  EXPECT_EQ(doc.Depth(), 2);
  ASSERT_TRUE(doc.FindNext("Component"));
  EXPECT_EQ(doc.Attribute("Name"), "n2");
  EXPECT_FALSE(doc.Enter());  // empty element
  EXPECT_EQ(doc.Depth(), 2);

  ASSERT_TRUE(doc.Leave());
  EXPECT_EQ(doc.ElementName(), "Layer");
  EXPECT_EQ(doc.ChildName(), "Component");
  ASSERT_TRUE(doc.Leave());
  EXPECT_EQ(doc.ElementName(), "KXV");
  EXPECT_EQ(doc.Depth(), 0);
  EXPECT_FALSE(doc.Leave());

  // With no main, FindChild takes the root as main even when it finds nothing.
  XmlDocument empty;
  ASSERT_TRUE(empty.Parse("<KXV Version=\"1.0\"/>"));
  EXPECT_FALSE(empty.FindChild(""));
  EXPECT_EQ(empty.ElementName(), "KXV");
  EXPECT_EQ(empty.Attribute("Version"), "1.0");
}

// Element text: entities, CDATA and what has no text.
TEST(XmlRead, Content) {
  struct Case {
    const char* text;
    const char* content;
  };
  const Case cases[] = {
      {"<a>&lt;&foo;</a>", "<&foo;"},
      {"<a>  <![CDATA[x &amp; <y>]]></a>", "x &amp; <y>"},
      {"<a>  &amp;b \r\n</a>", "  &b \r\n"},
      {"<a>&quot;&apos;&gt;&amp;lt;</a>", "\"'>&lt;"},
      {"<a>&lt</a>", "&lt"},  // the name must fit before the end
      {"<a>x&</a>", "x&"},
      {"<a> <![CDATA[]]></a>", ""},
      {"<a><![CDATA[x]]]></a>", "x]"},
      {"<a>x<![CDATA[y]]></a>", "x<![CDATA[y]]>"},  // CDATA counts only first
      {"<a><!-- c --></a>", "<!-- c -->"},
      {"<a/>", ""},
      {"<a>x<b/>y</a>", ""},  // has a child element
      {"<a></a>", ""},
  };
  for (const Case& c : cases) {
    XmlDocument doc;
    ASSERT_TRUE(doc.Parse(c.text)) << c.text;
    EXPECT_EQ(doc.Content(), "") << "no main yet: " << c.text;
    ASSERT_TRUE(doc.FindNext(""));
    EXPECT_EQ(doc.Content(), c.content) << c.text;
  }
  XmlDocument doc;
  ASSERT_TRUE(doc.Parse("<a><b>1 &gt; 0</b></a>"));
  ASSERT_TRUE(doc.FindChild("b"));
  EXPECT_EQ(doc.ChildContent(), "1 > 0");
}

// Attributes: double-quoted values only, decoded, looked up by whole name.
TEST(XmlRead, Attributes) {
  XmlDocument doc;
  ASSERT_TRUE(
      doc.Parse("<a x=\"1\" y = \"&quot;q&apos; &lt;&amp;&gt;\" z=3 w='4' v=\"\" xx=\"2\" "
                "\"x\"=\"5\" t=\"a=b\"/>"));
  ASSERT_TRUE(doc.FindNext("a"));
  struct Case {
    const char* name;
    const char* value;
  };
  const Case cases[] = {
      {"x", "1"},  {"y", "\"q' <&>"}, {"z", ""},       {"w", ""}, {"v", ""},
      {"xx", "2"}, {"t", "a=b"},      {"missing", ""}, {"", ""},  {"a", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(doc.Attribute(c.name), c.value) << c.name;
}

// Building a file from nothing gives the exact lines the file format expects.
TEST(XmlEdit, BuildsVisualizationText) {
  XmlDocument doc;
  EXPECT_FALSE(doc.Parse(""));
  ASSERT_TRUE(doc.AddSibling("KXV", ""));
  ASSERT_TRUE(doc.SetAttribute("Version", "1.0"));
  EXPECT_EQ(doc.Text(), "<KXV Version=\"1.0\"/>\r\n");
  ExpectMatchesFreshParse(doc);

  // Writes "Properties/NAME" as element text, creating elements as needed.
  auto writeProperty = [&doc](const char* name, const char* value) {
    for (const char* part : {"Properties", name}) {
      if (!doc.FindChild(part)) {
        ASSERT_TRUE(doc.AddChild(part, ""));
      }
      ASSERT_TRUE(doc.Enter());
    }
    ASSERT_TRUE(doc.SetContent(value, false));
    ASSERT_TRUE(doc.Leave());
    ASSERT_TRUE(doc.Leave());
    doc.ResetChild();
  };
  ASSERT_TRUE(doc.AddChild("Component", ""));
  ASSERT_TRUE(doc.Enter());
  ASSERT_TRUE(doc.SetAttribute("GUID", "{g\"1'}"));
  ASSERT_TRUE(doc.SetAttribute("Name", "Dots"));
  writeProperty("OnEquation", "on=if(t<1,1,0);t=(t+1)%3;");
  ASSERT_TRUE(doc.Leave());
  ASSERT_TRUE(doc.AddChild("Layer", ""));
  ASSERT_TRUE(doc.Enter());
  writeProperty("OnEquation", "on=if(rand(1)>.5,1,0)");
  writeProperty("ClearEachFrame", "1");
  ASSERT_TRUE(doc.AddChild("Component", ""));
  ASSERT_TRUE(doc.Enter());
  ASSERT_TRUE(doc.SetAttribute("GUID", "g2"));
  writeProperty("OnEquation", "on=1");
  ASSERT_TRUE(doc.Leave());
  ASSERT_TRUE(doc.Leave());

  EXPECT_EQ(doc.Text(),
            "<KXV Version=\"1.0\">\r\n"
            "<Component GUID=\"{g&quot;1&apos;}\" Name=\"Dots\">\r\n"
            "<Properties>\r\n"
            "<OnEquation>on=if(t&lt;1,1,0);t=(t+1)%3;</OnEquation>\r\n"
            "</Properties>\r\n"
            "</Component>\r\n"
            "<Layer>\r\n"
            "<Properties>\r\n"
            "<OnEquation>on=if(rand(1)&gt;.5,1,0)</OnEquation>\r\n"
            "<ClearEachFrame>1</ClearEachFrame>\r\n"
            "</Properties>\r\n"
            "<Component GUID=\"g2\">\r\n"
            "<Properties>\r\n"
            "<OnEquation>on=1</OnEquation>\r\n"
            "</Properties>\r\n"
            "</Component>\r\n"
            "</Layer>\r\n"
            "</KXV>\r\n");
  ExpectMatchesFreshParse(doc);

  XmlDocument reread;
  ASSERT_TRUE(reread.Parse(doc.Text()));
  ASSERT_TRUE(reread.FindChild("Component/Properties/OnEquation"));
  EXPECT_EQ(reread.ChildContent(), "on=if(t<1,1,0);t=(t+1)%3;");
  ASSERT_TRUE(reread.FindNext("/KXV"));
  ASSERT_TRUE(reread.FindChild("Component"));
  ASSERT_TRUE(reread.Enter());
  EXPECT_EQ(reread.Attribute("GUID"), "{g\"1'}");
}

// The exact text of each edit, starting from a one-element document.
TEST(XmlEdit, ExactText) {
  enum Op { kAddChild, kAddChildText, kAttribute, kContent, kCdata };
  struct Case {
    const char* before;
    Op op;
    const char* arg1;
    const char* arg2;
    const char* after;
  };
  const Case cases[] = {
      // AddChild: an empty element becomes start tag, child line, end tag.
      {"<a/>\r\n", kAddChild, "b", "", "<a>\r\n<b/>\r\n</a>\r\n"},
      {"<a x=\"1\"/>", kAddChild, "b", "", "<a x=\"1\">\r\n<b/>\r\n</a>"},
      {"<a></a>", kAddChild, "b", "", "<a><b/>\r\n</a>"},
      {"<a>\r\n<b/>\r\n</a>", kAddChild, "c", "", "<a>\r\n<b/>\r\n<c/>\r\n</a>"},
      {"<a><b/> <!--c--></a>", kAddChild, "d", "", "<a><b/> <d/>\r\n<!--c--></a>"},
      // A start tag ending in "//>" keeps a blank so that it no longer reads
      // as empty.
      {"<a//>", kAddChild, "b", "", "<a/ >\r\n<b/>\r\n</a>"},
      {"<a x=//>", kContent, "t", "", "<a x=/ >t</a>"},
      // Element text takes the three element entities only.
      {"<a/>", kAddChildText, "b", "<&>'\"", "<a>\r\n<b>&lt;&amp;&gt;'\"</b>\r\n</a>"},
      // SetAttribute: before ">" or before the "/" of an empty element; all
      // five entities; no lookup of an existing attribute.
      {"<a/>", kAttribute, "k", "<&>'\"", "<a k=\"&lt;&amp;&gt;&apos;&quot;\"/>"},
      {"<a x=\"1\"></a>", kAttribute, "x", "2", "<a x=\"1\" x=\"2\"></a>"},
      {"<a>t</a>", kAttribute, "k", "", "<a k=\"\">t</a>"},
      // SetContent: an empty element becomes one line; text is replaced.
      {"<a/>\r\n", kContent, "x<y", "", "<a>x&lt;y</a>\r\n"},
      {"<a k=\"v\"/>", kContent, "", "", "<a k=\"v\"></a>"},
      {"<a>old &amp; gone</a>", kContent, "new", "", "<a>new</a>"},
      {"<a></a>", kContent, "'\"", "", "<a>'\"</a>"},
      {"<a/>", kCdata, "x<y&", "", "<a><![CDATA[x<y&]]></a>"},
      {"<a>old</a>", kCdata, "", "", "<a><![CDATA[]]></a>"},
      {"<a/>", kCdata, "x]]>y", "", "<a>x]]&gt;y</a>"},  // cannot be CDATA
  };
  for (const Case& c : cases) {
    XmlDocument doc;
    ASSERT_TRUE(doc.Parse(c.before)) << c.before;
    ASSERT_TRUE(doc.FindNext(""));
    bool done = false;
    switch (c.op) {
      case kAddChild:
        done = doc.AddChild(c.arg1, "");
        break;
      case kAddChildText:
        done = doc.AddChild(c.arg1, c.arg2);
        break;
      case kAttribute:
        done = doc.SetAttribute(c.arg1, c.arg2);
        break;
      case kContent:
        done = doc.SetContent(c.arg1, false);
        break;
      case kCdata:
        done = doc.SetContent(c.arg1, true);
        break;
    }
    ASSERT_TRUE(done) << c.before;
    EXPECT_EQ(doc.Text(), c.after) << c.before;
    ExpectMatchesFreshParse(doc);
  }
}

// Round trips: what SetContent and SetAttribute write reads back unchanged.
TEST(XmlEdit, ValuesReadBack) {
  const char* const values[] = {
      "", "plain", "a<b>c&d", "&lt;", "'\"", "x]]>y", "]", "\r\n\t ", "on=if(t<1,1,0);",
  };
  for (const char* value : values) {
    for (bool cdata : {false, true}) {
      XmlDocument doc;
      ASSERT_TRUE(doc.Parse("<r><e/></r>"));
      ASSERT_TRUE(doc.FindChild("e"));
      ASSERT_TRUE(doc.Enter());
      ASSERT_TRUE(doc.SetContent(value, cdata));
      ASSERT_TRUE(doc.SetAttribute("v", value));
      XmlDocument reread;
      ASSERT_TRUE(reread.Parse(doc.Text())) << doc.Text();
      ASSERT_TRUE(reread.FindChild("e"));
      EXPECT_EQ(reread.ChildContent(), value) << doc.Text();
      ASSERT_TRUE(reread.Enter());
      EXPECT_EQ(reread.Attribute("v"), value) << doc.Text();
    }
  }
}

// After every edit the offsets equal those of a fresh parse of the text,
// including edits in front of later elements, comments and a cut end tag.
TEST(XmlEdit, OffsetsMatchFreshParse) {
  XmlDocument doc;
  ASSERT_TRUE(
      doc.Parse("<?xml?>\r\n<r a=\"1\">\r\n  <p>\r\n    <q/>\r\n  </p> <!-- c -->\r\n"
                "  <s>text</s>\r\n  <t><u/><v>w</v></t>\r\n</r"));
  auto check = [&doc](bool done) {
    ASSERT_TRUE(done) << doc.Text();
    ExpectMatchesFreshParse(doc);
  };
  ASSERT_TRUE(doc.FindChild("p"));
  check(doc.AddChild("x", "1"));      // after p, before the comment
  check(doc.AddChild("y", ""));       // after x
  check(doc.SetAttribute("b", "2"));  // on the root, in front of everything
  ASSERT_TRUE(doc.FindNext("/r"));
  ASSERT_TRUE(doc.FindChild("p"));
  ASSERT_TRUE(doc.Enter());
  check(doc.SetAttribute("c", "3"));
  check(doc.AddChild("z", "z"));  // after q, p's last child
  doc.ResetChild();
  ASSERT_TRUE(doc.FindChild("q"));
  ASSERT_TRUE(doc.Enter());
  check(doc.SetContent("longer text", false));  // q was empty
  check(doc.AddChild("qq", ""));                // q has text, no children
  check(doc.AddSibling("q2", "sib"));
  check(doc.SetContent("", true));
  check(doc.SetContent("shorter", false));
  ASSERT_TRUE(doc.FindNext("/r"));
  ASSERT_TRUE(doc.FindChild("t/v"));
  ASSERT_TRUE(doc.Enter());
  check(doc.SetContent("", false));
  check(doc.SetAttribute("d", "4"));
  ASSERT_TRUE(doc.FindNext("/r"));
  check(doc.AddChild("end", "of root"));  // before the cut end tag
  EXPECT_EQ(Outline(doc), "r@0 p@1 q@2 qq@3 q2@2 z@2 x@1 y@1 s@1 t@1 u@2 v@2 end@1");
}

// Edits that cannot apply change nothing.
TEST(XmlEdit, Refused) {
  XmlDocument doc;
  ASSERT_TRUE(doc.Parse("<r><c/>text</r>"));
  const std::string before = doc.Text();
  // No main element yet.
  EXPECT_FALSE(doc.AddChild("x", ""));
  EXPECT_FALSE(doc.SetAttribute("x", "1"));
  EXPECT_FALSE(doc.SetContent("x", false));
  // The root exists and has no siblings.
  EXPECT_FALSE(doc.AddSibling("x", ""));
  ASSERT_TRUE(doc.FindNext("r"));
  EXPECT_FALSE(doc.AddSibling("x", ""));
  EXPECT_FALSE(doc.SetContent("x", false));  // r has a child element
  // Names that would not read back as written.
  for (const char* name : {"", " x", "x<y", "x>y", "\"x", "x\"y", "/x", "?x", "!x", "=x", "x/"}) {
    EXPECT_FALSE(doc.AddChild(name, "")) << name;
  }
  for (const char* name : {"", "x>", "x\"", "!x"})
    EXPECT_FALSE(doc.SetAttribute(name, "1")) << name;
  EXPECT_EQ(doc.Text(), before);
  EXPECT_EQ(doc.NodeCount(), 3);
}

// Adding the root: only without one, and the old text goes.
TEST(XmlEdit, AddRoot) {
  XmlDocument doc;
  EXPECT_FALSE(doc.Parse("junk <a"));
  ASSERT_TRUE(doc.AddSibling("r", "x & y"));
  EXPECT_EQ(doc.Text(), "<r>x &amp; y</r>\r\n");
  EXPECT_EQ(doc.ElementName(), "r");
  EXPECT_EQ(doc.Content(), "x & y");
  ExpectMatchesFreshParse(doc);
  EXPECT_FALSE(doc.AddSibling("s", ""));
}

}  // namespace
}  // namespace sondrel
