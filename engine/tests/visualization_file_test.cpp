#include "engine/visualization_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/tests/engine_test_support.h"
#include "engine/visualization.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/tests/temp_folder.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using testing::FakePlay;
using testing::Property;

constexpr char kFill[] = "{7E57F111-0000-4000-8000-000000000001}";

class VisualizationFileTest : public ::testing::Test {
 protected:
  VisualizationFileTest() : vis_(testing::MakeVisualization(&play_)) {}

  std::string Write(const std::string& name, const std::string& text) {
    return temp_.Write(name, text);
  }
  static std::string Read(const std::string& path) { return testing::TempFolder::Read(path); }
  // Loads `text` and saves it again; the saved text.
  std::string Resave(const std::string& text) {
    const std::string in = Write("in.kxv", text);
    EXPECT_EQ(vis_->Load(in), 0) << vis_->LoadError();
    const std::string out = (folder_ / "out.kxv").string();
    EXPECT_EQ(vis_->Save(out), 0);
    return Read(out);
  }

  testing::TempFolder temp_{"kxv-test"};
  const fs::path folder_ = temp_.Path();
  FakePlay play_;
  std::unique_ptr<Visualization> vis_;
};

// Lines as the files have them.
std::string Lines(std::initializer_list<const char*> lines) {
  std::string text;
  for (const char* line : lines) text += std::string(line) + "\r\n";
  return text;
}

TEST_F(VisualizationFileTest, EmptyVisualizationIsOneLine) {
  EXPECT_EQ(Resave("<KXV Version=\"1.0\"></KXV>"), "<KXV Version=\"1.0\"/>\r\n");
  EXPECT_EQ(vis_->RootList().Count(), 0);
}

// Group properties read in any accepted form and written in the stored one.
TEST_F(VisualizationFileTest, GroupPropertiesReadAndWritten) {
  const std::string saved = Resave(Lines({
      "<KXV Version=\"1.0\">",
      "<Layer><Properties>",
      "<OnEquation>Every 3rd Frame</OnEquation>",
      "<ClearEachFrame>Yes</ClearEachFrame>",
      "<OutputMode>Blend (50 / 50)</OutputMode>",
      "<Rectangle>Bottom Half</Rectangle>",
      "<TransparentColor>ff00ff</TransparentColor>",
      "</Properties></Layer>",
      "<Layer><Properties>",
      "<OnEquation>on=if(rand(1)&gt;.5,1,0)</OnEquation>",
      "<Rectangle>0,0,1</Rectangle>",
      "<TransparentColor>0xFF00</TransparentColor>",
      "</Properties></Layer>",
      "</KXV>",
  }));
  EXPECT_EQ(saved, Lines({
                       "<KXV Version=\"1.0\">",
                       "<Layer>",
                       "<Properties>",
                       "<OnEquation>on=if(t&lt;1,1,0);t=(t+1)%3;</OnEquation>",
                       "<ClearEachFrame>1</ClearEachFrame>",
                       "<OutputMode>1</OutputMode>",
                       "<Rectangle>0,0.5,1,1</Rectangle>",
                       "<TransparentColor>0xFF00FF</TransparentColor>",
                       "</Properties>",
                       "</Layer>",
                       "<Layer>",
                       "<Properties>",
                       "<OnEquation>on=if(rand(1)&gt;.5,1,0)</OnEquation>",
                       "<ClearEachFrame>0</ClearEachFrame>",
                       "<OutputMode>0</OutputMode>",
                       "<Rectangle>0,0,1,1</Rectangle>",
                       "<TransparentColor>0x00FF00</TransparentColor>",
                       "</Properties>",
                       "</Layer>",
                       "</KXV>",
                   }));
  // What was saved loads to the same tree and saves to the same bytes.
  EXPECT_EQ(Resave(saved), saved);
}

TEST_F(VisualizationFileTest, TreeShapes) {
  struct Case {
    const char* comment;
    std::string text;
    std::string shape;  // C component, M missing component, (..) group
  };
  const Case cases[] = {
      {"a component and a group holding one",
       std::string("<KXV Version=\"1.0\"><Component GUID=\"") + kFill +
           "\" Name=\"x\"/><Layer><Properties/><Component GUID=\"" + kFill + "\"/></Layer></KXV>",
       "C(C)"},
      {"children before Properties are lost",
       std::string("<KXV Version=\"1.0\"><Layer><Component GUID=\"") + kFill +
           "\"/><Properties/><Component GUID=\"" + kFill + "\"/></Layer></KXV>",
       "(C)"},
      {"a group without Properties keeps all its children",
       std::string("<KXV Version=\"1.0\"><Layer><Component GUID=\"") + kFill +
           "\"/><Layer/></Layer></KXV>",
       "(C())"},
      {"nesting of any depth",
       "<KXV Version=\"1.0\"><Layer><Layer><Layer><Layer/></Layer></Layer></Layer></KXV>",
       "(((())))"},
      {"unknown elements and text are skipped",
       "<KXV Version=\"1.0\">text<Other><Layer/></Other><Layer/>more</KXV>", "()"},
      {"an unknown type stays as a layer",
       "<KXV Version=\"1.0\"><Component GUID=\"{gone}\"/></KXV>", "M"},
  };
  std::function<std::string(const LayerList&)> shape = [&](const LayerList& list) {
    std::string text;
    for (int32_t i = 0; i < list.Count(); ++i) {
      const Layer* layer = list.At(i);
      if (layer->Kind() == kLayerGroup) {
        text += '(';
        text += shape(*layer->List());
        text += ')';
      } else {
        text += layer->Kind() == kLayerComponent ? "C" : "M";
      }
    }
    return text;
  };
  for (const Case& c : cases) {
    ASSERT_EQ(vis_->Load(Write("shape.kxv", c.text)), 0) << c.comment;
    EXPECT_EQ(shape(vis_->RootList()), c.shape) << c.comment;
  }
}

// Groups deeper than the cap are not made into layers, however deep the file
// goes, but nothing below the cap is lost: a resave writes it back whole.
TEST_F(VisualizationFileTest, DeepNestingIsCappedAndKept) {
  const std::vector<std::string> groupProperties = {
      "<Properties>",
      "<OnEquation>on=1</OnEquation>",
      "<ClearEachFrame>0</ClearEachFrame>",
      "<OutputMode>0</OutputMode>",
      "<Rectangle>0,0,1,1</Rectangle>",
      "<TransparentColor>0xFFFFFFFF</TransparentColor>",
      "</Properties>"};
  for (int depth : {kMaxGroupDepth + 1, kMaxGroupDepth + 10, 5000}) {
    std::string text = "<KXV Version=\"1.0\">\r\n";
    for (int i = 0; i < depth; ++i) {
      text += "<Layer>\r\n";
      for (const std::string& line : groupProperties) text += line + "\r\n";
    }
    text += std::string("<Component GUID=\"") + kFill + "\" Name=\"Fill\">\r\n<Properties>\r\n" +
            "<OnEquation>on=1</OnEquation>\r\n<Color>0x00FF00</Color>\r\n</Properties>\r\n" +
            "</Component>\r\n";
    for (int i = 0; i < depth; ++i) text += "</Layer>\r\n";
    text += "</KXV>\r\n";
    EXPECT_EQ(Resave(text), text) << depth;
    int levels = 0;
    for (LayerList* list = &vis_->RootList(); list && list->Count() > 0;
         list = list->At(0)->List()) {
      ++levels;
    }
    EXPECT_EQ(levels, kMaxGroupDepth + 1) << "the groups, then the layer that keeps the rest";
    EXPECT_EQ(vis_->RenderFrame(PixelRect{0, 0, 64, 64}, 0), 0);
  }
}

TEST_F(VisualizationFileTest, ComponentPropertiesPassToTheComponent) {
  const std::string saved =
      Resave(std::string("<KXV Version=\"1.0\"><Component GUID=\"") + kFill +
             "\" Name=\"ignored\"><Properties><Color>0x0000FF</Color>"
             "<OnEquation>Beat On</OnEquation></Properties></Component></KXV>");
  EXPECT_EQ(saved, Lines({
                       "<KXV Version=\"1.0\">",
                       "<Component GUID=\"{7E57F111-0000-4000-8000-000000000001}\" Name=\"Fill\">",
                       "<Properties>",
                       "<OnEquation>on=beat</OnEquation>",
                       "<Color>0x0000FF</Color>",
                       "</Properties>",
                       "</Component>",
                       "</KXV>",
                   }));
}

// A plug-in this machine lacks loses nothing: its layer is written back with
// the GUID, name and properties it was read with, entities and all.
TEST_F(VisualizationFileTest, MissingComponentSurvivesLoadAndSave) {
  const std::string text = Lines({
      "<KXV Version=\"1.0\">",
      "<Component GUID=\"{gone&quot;1}\" Name=\"It&apos;s &amp; gone\">",
      "<Properties>",
      "<OnEquation>on=if(t&lt;1,1,0)</OnEquation>",
      "<Speed>12</Speed>",
      "</Properties>",
      "</Component>",
      "</KXV>",
  });
  EXPECT_EQ(Resave(text), text);
  EXPECT_EQ(vis_->RenderFrame(PixelRect{0, 0, 32, 32}, 0), 0);

  // Properties that hold elements of their own keep them, in any layout.
  const std::string nested =
      "<KXV Version=\"1.0\">\r\n"
      "<Component GUID=\"{gone}\" Name=\"n\"><Properties>\n"
      "  <Curve><Point x=\"1\">2</Point><Point/></Curve>\n"
      "  <Speed>12</Speed>\n"
      "</Properties></Component>\r\n"
      "</KXV>\r\n";
  EXPECT_EQ(Resave(nested), nested);

  // So do properties whose names no writer could write again (the reader
  // takes "<<Odd<a/>x>" as an element named "<").
  const std::string odd =
      "<KXV Version=\"1.0\">\r\n"
      "<Component GUID=\"{gone}\" Name=\"n\"><Properties>\n"
      "<Amount>6</Amount>\n"
      "<<Odd<a/>x>\n"
      "</Properties></Component>\r\n"
      "</KXV>\r\n";
  const std::string once = Resave(odd);
  EXPECT_FALSE(once.empty());
  EXPECT_NE(once.find("<<Odd<a/>x>"), std::string::npos) << once;
  EXPECT_EQ(Resave(once), once);
}

// A file from a newer version loses nothing on a known component or group
// either: attributes, properties and elements the layer does not use are
// written back where they stood, whole, and survive a second round.
TEST_F(VisualizationFileTest, WhatAKnownLayerDoesNotUseIsKeptInPlace) {
  const std::string text = Lines({
      "<KXV Version=\"1.0\">",
      "<Layer Mood=\"calm &amp; slow\">",
      "<Properties>",
      "<OnEquation>on=1</OnEquation>",
      "<Glow>3</Glow>",
      "<ClearEachFrame>0</ClearEachFrame>",
      "<OutputMode>0</OutputMode>",
      "<Rectangle>0,0,1,1</Rectangle>",
      "<TransparentColor>0xFF00FF</TransparentColor>",
      "</Properties>",
      "<Component GUID=\"{7E57F111-0000-4000-8000-000000000001}\" Name=\"Fill\" Since=\"2.0\">",
      "<Notes>kept before</Notes>",
      "<Properties>",
      "<Early>e</Early>",
      "<OnEquation>on=1</OnEquation>",
      "<Curve><Point x=\"1\">2</Point></Curve>",
      "<Color>0x0000FF</Color>",
      "<Late>l &lt; m</Late>",
      "</Properties>",
      "<Extra a=\"b\"/>",
      "</Component>",
      "</Layer>",
      "</KXV>",
  });
  EXPECT_EQ(Resave(text), text);
  // Known properties written in the layer's own order take the kept ones
  // along after the property they followed in the file.
  const std::string shuffled = Resave(Lines({
      "<KXV Version=\"1.0\">",
      "<Component GUID=\"{7E57F111-0000-4000-8000-000000000001}\" Name=\"Fill\">",
      "<Properties><Color>0x0000FF</Color><Mystery>1</Mystery>"
      "<OnEquation>on=1</OnEquation></Properties>",
      "</Component>",
      "</KXV>",
  }));
  EXPECT_EQ(shuffled,
            Lines({
                "<KXV Version=\"1.0\">",
                "<Component GUID=\"{7E57F111-0000-4000-8000-000000000001}\" Name=\"Fill\">",
                "<Properties>",
                "<OnEquation>on=1</OnEquation>",
                "<Color>0x0000FF</Color>",
                "<Mystery>1</Mystery>",
                "</Properties>",
                "</Component>",
                "</KXV>",
            }));
  // A property whose name differs only in case is the layer's own, not kept.
  const std::string cased = Resave(Lines({
      "<KXV Version=\"1.0\">",
      "<Component GUID=\"{7E57F111-0000-4000-8000-000000000001}\" Name=\"Fill\">",
      "<Properties><color>0x0000FF</color></Properties>",
      "</Component>",
      "</KXV>",
  }));
  EXPECT_EQ(cased.find("<color>"), std::string::npos) << cased;
}

TEST_F(VisualizationFileTest, FailedLoadsLeaveItEmpty) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"<kxv Version=\"1.0\"></kxv>", "root element is not KXV"},
      {"<KXV Version=\"1.00\"></KXV>", "version is not 1.0"},
      {"<KXV></KXV>", "version is not 1.0"},
      {"<KXV Version=\"1.0\"><Layer></KXV>", "End tag does not correspond to Layer"},
      {"", "Element tag not found"},
  };
  const std::string good = std::string("<KXV Version=\"1.0\"><Layer/></KXV>");
  for (const Case& c : cases) {
    ASSERT_EQ(vis_->Load(Write("good.kxv", good)), 0);
    ASSERT_EQ(vis_->RootList().Count(), 1);
    EXPECT_EQ(vis_->Load(Write("bad.kxv", c.text)), -1) << c.text;
    EXPECT_EQ(vis_->LoadError(), c.error);
    EXPECT_EQ(vis_->RootList().Count(), 0);
  }
  EXPECT_EQ(vis_->Load((folder_ / "absent.kxv").string()), -1);
  EXPECT_EQ(vis_->LoadError(), "no such file");
}

TEST_F(VisualizationFileTest, ZeroBytesAreDropped) {
  const std::string narrow = "<KXV Version=\"1.0\"><Layer/><Layer/></KXV>";
  std::string wide;
  for (char c : narrow) {
    wide += c;
    wide += '\0';
  }
  ASSERT_EQ(vis_->Load(Write("wide.kxv", wide)), 0) << vis_->LoadError();
  EXPECT_EQ(vis_->RootList().Count(), 2);
}

TEST_F(VisualizationFileTest, SaveUsesAndSetsTheStoredPath) {
  const std::string first = Write("first.kxv", "<KXV Version=\"1.0\"><Layer/></KXV>");
  ASSERT_EQ(vis_->Load(first), 0);
  ASSERT_EQ(vis_->Save(""), 0);
  EXPECT_EQ(Read(first).substr(0, 19), "<KXV Version=\"1.0\">");
  const std::string second = (folder_ / "second.kxv").string();
  ASSERT_EQ(vis_->Save(second), 0);
  EXPECT_EQ(vis_->Path(), second);
}

// A save that cannot be completed reports -1 and leaves the old file whole;
// the file size limit fails the write even for root.
TEST_F(VisualizationFileTest, AFailedSaveKeepsTheOldFile) {
  const std::string old = "<KXV Version=\"1.0\"></KXV>";
  const std::string path = Write("keep.kxv", old);
  ASSERT_EQ(vis_->Load(path), 0);
  for (int i = 0; i < 20; ++i) vis_->InsertLayer(Visualization::kNewGroup, nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{64, 64};
    setrlimit(RLIMIT_FSIZE, &limit);
    _exit(vis_->Save("") == -1 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Read(path), old);
  EXPECT_EQ(vis_->Save(folder_.string()), -1) << "a folder is not replaced";
  EXPECT_TRUE(fs::is_directory(folder_));
}

// The change check: a file changed on disk reloads in the next frame more
// than 500 ms after the last check. A file caught half-written keeps the
// last good tree and is reloaded whole once its writer finishes; one left
// broken for a whole check is loaded as it is, empty.
TEST_F(VisualizationFileTest, ChangedFilesReload) {
  const std::string path = Write("live.kxv", "<KXV Version=\"1.0\"><Layer/></KXV>");
  ASSERT_EQ(vis_->Load(path), 0);
  vis_->RenderFrame(PixelRect{0, 0, 32, 32}, 0);
  Write("live.kxv", "<KXV Version=\"1.0\"><Layer/><Layer/></KXV>");
  vis_->RenderFrame(PixelRect{0, 0, 32, 32}, 0);
  EXPECT_EQ(vis_->RootList().Count(), 1) << "checked at most every 500 ms";
  Sleep(Visualization::kCheckIntervalMs + 20);
  vis_->RenderFrame(PixelRect{0, 0, 32, 32}, 0);
  EXPECT_EQ(vis_->RootList().Count(), 2);

  const std::string whole = "<KXV Version=\"1.0\"><Layer/><Layer/><Layer/></KXV>";
  const uint64_t failedBefore = vis_->FailedLoads();
  Write("live.kxv", whole.substr(0, 30));
  vis_->CheckForChange();
  EXPECT_EQ(vis_->RootList().Count(), 2) << "the last good tree stays";
  EXPECT_EQ(vis_->FailedLoads(), failedBefore + 1);
  EXPECT_EQ(vis_->RenderFrame(PixelRect{0, 0, 32, 32}, 0), 0);
  Write("live.kxv", whole);
  vis_->CheckForChange();
  EXPECT_EQ(vis_->RootList().Count(), 3);

  Write("live.kxv", whole.substr(0, 30));
  vis_->CheckForChange();
  EXPECT_EQ(vis_->RootList().Count(), 3);
  vis_->CheckForChange();
  EXPECT_EQ(vis_->RootList().Count(), 0) << "left broken: loaded as it is";
  EXPECT_EQ(vis_->LoadError(), "End of tag not found");
  EXPECT_EQ(vis_->FailedLoads(), failedBefore + 2) << "one failure for each change";
}

// A file that must not be read (a pipe with or without a writer, a device,
// a link to one, a sparse file past the size limit) is refused at once: the
// tree and the stored path stay, whether it is loaded by name or replaces
// the current file. An alarm ends the program if a load blocks.
TEST_F(VisualizationFileTest, RefusedFilesKeepTheTree) {
  ::alarm(60);
  const std::string good = Write("good.kxv", "<KXV Version=\"1.0\"><Layer/></KXV>");
  const std::string fifo = (folder_ / "fifo.kxv").string();
  const std::string held = (folder_ / "held.kxv").string();
  const std::string zero = (folder_ / "zero.kxv").string();
  const std::string huge = (folder_ / "huge.kxv").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(held.c_str(), 0600), 0);
  const int heldReader = ::open(held.c_str(), O_RDONLY | O_NONBLOCK);
  const int heldWriter = ::open(held.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(heldWriter, 0);
  fs::create_symlink("/dev/zero", zero);
  fs::resize_file(Write("huge.kxv", ""), kMaxReadBytes + 1);
  const struct {
    std::string path;
    const char* why;
  } cases[] = {
      {fifo, "not a regular file"}, {held, "not a regular file"},
      {zero, "not a regular file"}, {"/dev/zero", "not a regular file"},
      {huge, "larger than 512 MB"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(vis_->Load(good), 0);
    const uint64_t failed = vis_->FailedLoads();
    EXPECT_EQ(vis_->Load(c.path), -1) << c.path;
    EXPECT_EQ(vis_->LoadError(), c.path + ": " + c.why);
    EXPECT_EQ(vis_->RootList().Count(), 1) << c.path;
    EXPECT_EQ(vis_->Path(), good);
    EXPECT_EQ(vis_->FailedLoads(), failed + 1);
    EXPECT_EQ(vis_->RenderFrame(PixelRect{0, 0, 32, 32}, 0), 0) << "the kept tree draws";

    // The current file replaced by what must not be read: tried once per
    // change, and the tree stays.
    const std::string live = (folder_ / "live.kxv").string();
    fs::remove(live);
    ASSERT_EQ(vis_->Load(Write("live.kxv", "<KXV Version=\"1.0\"><Layer/></KXV>")), 0);
    fs::remove(live);
    if (c.path == huge) {
      fs::copy_file(huge, live);
    } else {
      fs::create_symlink(c.path, live);
    }
    vis_->CheckForChange();
    vis_->CheckForChange();
    EXPECT_EQ(vis_->RootList().Count(), 1) << c.path;
    EXPECT_EQ(vis_->FailedLoads(), failed + 2) << c.path;
    fs::remove(live);
  }
  ::close(heldReader);
  ::close(heldWriter);
  ::alarm(0);
}

// Failures that show: a load that emptied the tree and a reader that fails
// make RenderFrame -1, so a tool can count frames that drew nothing.
TEST_F(VisualizationFileTest, FramesThatDrawNothingFail) {
  const PixelRect rect{0, 0, 32, 32};
  const std::string good = Write("good.kxv", "<KXV Version=\"1.0\"><Layer/></KXV>");
  ASSERT_EQ(vis_->Load(good), 0);
  EXPECT_EQ(vis_->RenderFrame(rect, 0), 0);
  play_.refreshResult = -1;
  EXPECT_EQ(vis_->RenderFrame(rect, 0), -1);
  play_.refreshResult = 0;
  EXPECT_EQ(vis_->Load(Write("junk.kxv", "not xml")), -1);
  EXPECT_EQ(vis_->RenderFrame(rect, 0), -1);
  vis_->Clear();
  EXPECT_EQ(vis_->RenderFrame(rect, 0), 0) << "an empty visualization is no failure";
}

}  // namespace
}  // namespace sondrel
