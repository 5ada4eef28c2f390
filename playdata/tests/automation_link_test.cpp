/*
 * Tests UpdateTrackFieldsFromPlayer and the reader's track handling against a fake player.
 * FakePlayer installs itself as the window service and answers the automation message with the
 * first of three FakeObjects (automation, playlist, file). Those objects answer dispatch calls
 * from per-identifier handler tables and append every query, call and release to one shared Log.
 * The tests compare that log with the expected call order, check the resulting field texts, and
 * use Balanced to check that every reference handed out was released.
 */
#include "playdata/automation_link.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/shared_memory.h"
#include "platform/window_service.h"
#include "playdata/engine_play_data_reader.h"

namespace sondrel {
namespace {

using Log = std::vector<std::string>;

// A dispatch object of the fake player. Logs queries, calls and releases;
// answers from a table of handlers by dispatch identifier.
class FakeObject final : public IDispatch {
 public:
  using Handler = std::function<HRESULT(const Variant* args, uint32_t argCount, Variant* result)>;

  FakeObject(std::string name, Log* log) : name_(std::move(name)), log_(log) {}
  FakeObject(const FakeObject&) = delete;
  FakeObject& operator=(const FakeObject&) = delete;

  // Only IDispatch queries are logged. IUnknown always succeeds, and IDispatch succeeds only while
  // dispatchQuery_ is S_OK. A refusal nulls the out pointer and returns E_NOINTERFACE for other
  // interfaces, or the configured answer otherwise.
  HRESULT QueryInterface(const Guid& iid, void** object) override {
    if (iid == IID_IDispatch) log_->push_back("query " + name_);
    if ((iid == IID_IDispatch && dispatchQuery_ == S_OK) || iid == IID_IUnknown) {
      *object = static_cast<IDispatch*>(this);
      // The caller now holds a reference and must release it; Balanced checks that it did.
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return dispatchQuery_ == S_OK ? E_NOINTERFACE : dispatchQuery_;
  }
  uint32_t AddRef() override { return refs_.Increment(); }
  // The test owns the objects; the count is only checked.
  uint32_t Release() override {
    // Logging here puts the order of releases into the log.
    log_->push_back("release " + name_);
    return refs_.Decrement();
  }
  HRESULT Invoke(int32_t dispId, DispatchKind kind, const Variant* args, uint32_t argCount,
                 Variant* result) override {
    // Entries read like "file.get 2" or "playlist.call 5(7)". Method arguments are printed through
    // Int32, so "file.call 23(0)" shows the single argument 0.
    std::string entry =
        name_ + (kind == DispatchKind::kMethod ? ".call " : ".get ") + std::to_string(dispId);
    if (kind == DispatchKind::kMethod) {
      entry += "(";
      for (uint32_t i = 0; i < argCount; ++i)
        entry += (i ? "," : "") + std::to_string(args[i].Int32());
      entry += ")";
    }
    log_->push_back(entry);
    // Properties and methods have separate tables, so a get and a call may share an identifier.
    const auto& handlers = kind == DispatchKind::kMethod ? methods_ : properties_;
    const auto found = handlers.find(dispId);
    // An identifier with no handler answers DISP_E_MEMBERNOTFOUND, as a real object would for an
    // unknown member.
    if (found == handlers.end()) return DISP_E_MEMBERNOTFOUND;
    return found->second(args, argCount, result);
  }

  // Assigning replaces any earlier handler, which is how a test overrides a default that
  // FakePlayer set.
  void Property(int32_t dispId, Handler handler) { properties_[dispId] = std::move(handler); }
  void Method(int32_t dispId, Handler handler) { methods_[dispId] = std::move(handler); }
  // What a query for IID_IDispatch answers: S_OK, E_NOINTERFACE or a failure.
  void AnswerDispatchQuery(HRESULT result) { dispatchQuery_ = result; }
  uint32_t Count() const { return refs_.Count(); }

 private:
  std::string name_;
  Log* log_;
  RefCount refs_;
  HRESULT dispatchQuery_ = S_OK;
  std::map<int32_t, Handler> properties_;
  std::map<int32_t, Handler> methods_;
};

// The handler builders capture their value by copy and ignore the arguments.
FakeObject::Handler Text(std::u16string text) {
  return [text](const Variant*, uint32_t, Variant* result) {
    *result = Variant::FromString(text);
    return S_OK;
  };
}
FakeObject::Handler Integer(int32_t value) {
  return [value](const Variant*, uint32_t, Variant* result) {
    *result = Variant::FromInt32(value);
    return S_OK;
  };
}
FakeObject::Handler Object(IDispatch* object) {
  return [object](const Variant*, uint32_t, Variant* result) {
    *result = Variant::FromDispatch(object);
    return S_OK;
  };
}
// The result is left untouched, so only the status reaches the caller.
FakeObject::Handler Fails(HRESULT failure) {
  return [failure](const Variant*, uint32_t, Variant*) { return failure; };
}

// The player: a "KXFrame" window (optionally of another process) answering
// the automation request with its automation object, and that object's
// playlist and playing file.
class FakePlayer final : public WindowService {
 public:
  FakePlayer() {
    // Method 3 of the automation object returns the playlist. Property 1 of the playlist gives
    // position 7, and method 5 returns the file only for exactly one int32 argument equal to 7.
    automation.Method(3, Object(&playlist));
    playlist.Property(1, Integer(7));
    playlist.Method(5, [this](const Variant* args, uint32_t argCount, Variant* result) {
      if (argCount != 1 || args[0].Type() != VariantType::kInt32 || args[0].Int32() != 7) {
        return DISP_E_TYPEMISMATCH;
      }
      *result = Variant::FromDispatch(&file);
      return S_OK;
    });
    const std::pair<int32_t, std::u16string> texts[] = {
        {2, u"Title"},   {3, u"Artist"},    {4, u"Album"},     {7, u"Genre"},   {21, u"Twenty-one"},
        {20, u"Twenty"}, {13, u"Thirteen"}, {14, u"Fourteen"}, {15, u"Fifteen"}};
    for (const auto& [dispId, text] : texts) file.Property(dispId, Text(text));
    // The expected fields show this -1 becoming the empty text in field 3.
    file.Property(8, Integer(-1));
    // The answer mixes an accented letter with a character outside the basic plane, so the
    // expected UTF-8 bytes cover surrogate-pair conversion.
    file.Method(23, [](const Variant* args, uint32_t argCount, Variant* result) {
      if (argCount != 1 || args[0].Int32() != 0) return DISP_E_BADPARAMCOUNT;
      *result = Variant::FromString(u"Caf\u00e9 \U0001F3B5");
      return S_OK;
    });
    // Installed only after every handler exists. The destructor uninstalls it, so the code after a
    // FakePlayer's lifetime sees no window service.
    InstallWindowService(this);
  }
  ~FakePlayer() override { InstallWindowService(nullptr); }

  WindowHandle FindWindowByClass(const std::string& className) override {
    // The handle is the address of window_; it is non-null only while hasWindow is set and the
    // class matches.
    return hasWindow && className == "KXFrame" ? &window_ : nullptr;
  }
  pid_t WindowProcessId(WindowHandle) override { return windowProcess; }
  intptr_t SendMessage(WindowHandle, uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    // Any other message, or nonzero parameters, gets 0 and no log entry.
    if (message != RegisterWindowMessage("Sondrel get automation interface") || wParam != 0 ||
        lParam != 0) {
      return 0;
    }
    log.push_back("message");
    if (!answers) return 0;
    // The reference is handed to the caller as the IUnknown pointer cast to an integer; the final
    // "release automation" in the log returns it.
    automation.AddRef();
    return reinterpret_cast<intptr_t>(static_cast<IUnknown*>(&automation));
  }

  // Every reference handed out came back.
  bool Balanced() const {
    // A count of 1 after a run means each AddRef made while handing out references was matched by
    // a Release.
    return automation.Count() == 1 && playlist.Count() == 1 && file.Count() == 1;
  }

  Log log;
  FakeObject automation{"automation", &log};
  FakeObject playlist{"playlist", &log};
  FakeObject file{"file", &log};
  bool hasWindow = true;
  // Defaults to this process so the window is accepted; the Fallbacks test uses getpid() + 1 to
  // stand for a second player.
  pid_t windowProcess = ::getpid();
  bool answers = true;

 private:
  int window_ = 0;
};

uint32_t AutomationMessage() { return RegisterWindowMessage(kAutomationMessageName); }

std::vector<std::string> Texts(const TrackFields& fields) {
  std::vector<std::string> texts;
  // Absent fields become "<absent>", so a null field can be told apart from an empty one.
  for (const auto& field : fields) texts.push_back(field ? field.get() : "<absent>");
  return texts;
}

TrackFields Filled(const char* text) {
  TrackFields fields;
  for (auto& field : fields) {
    // Each field gets its own copy, so a test can see whether a run replaced, emptied or kept it.
    field = std::make_unique<char[]>(std::strlen(text) + 1);
    std::strcpy(field.get(), text);
  }
  return fields;
}

// The calls in their fixed order, each field from its identifier, and the
// references released in the system's order.
TEST(AutomationLinkTest, ReadsTheFieldsInOrder) {
  FakePlayer player;
  TrackFields fields;
  UpdateTrackFieldsFromPlayer(fields, AutomationMessage());

  // All releases come after the last call: the automation object first and last, and the file
  // before the playlist.
  const Log expectedLog = {"message",          "query automation",   "automation.call 3()",
                           "playlist.get 1",   "playlist.call 5(7)", "file.get 2",
                           "file.get 3",       "file.get 4",         "file.get 8",
                           "file.get 7",       "file.get 21",        "file.get 20",
                           "file.get 13",      "file.get 14",        "file.get 15",
                           "file.call 23(0)",  "release automation", "release file",
                           "release playlist", "release automation"};
  EXPECT_EQ(player.log, expectedLog);
  // Fields are listed by index, not by call order. Property 8, the fourth read, lands in field 3,
  // method 23's text in field 5, and properties 21 to 15 in fields 6 to 10.
  const std::vector<std::string> expectedFields = {
      "Title",      "Artist", "Album",    "",         "Genre",  "Caf\xC3\xA9 \xF0\x9F\x8E\xB5",
      "Twenty-one", "Twenty", "Thirteen", "Fourteen", "Fifteen"};
  EXPECT_EQ(Texts(fields), expectedFields);
  EXPECT_TRUE(player.Balanced());
}

// Answers of other types are coerced: an absent string is "", a decimal text
// serves as an integer, an integer as a text.
TEST(AutomationLinkTest, CoercesAnswers) {
  FakePlayer player;
  // The text "7" must reach method 5 as the integer 7, otherwise that handler answers
  // DISP_E_TYPEMISMATCH.
  player.playlist.Property(1, Text(u"7"));
  player.file.Property(2, [](const Variant*, uint32_t, Variant* result) {
    *result = Variant::AdoptString(nullptr);
    return S_OK;
  });
  player.file.Property(3, Integer(42));
  // 2147483647 is the largest int32, so the decimal conversion is tested at the edge of its range.
  player.file.Property(8, Text(u"2147483647"));
  TrackFields fields;
  UpdateTrackFieldsFromPlayer(fields, AutomationMessage());
  EXPECT_STREQ(fields[0].get(), "");
  EXPECT_STREQ(fields[1].get(), "42");
  EXPECT_STREQ(fields[3].get(), "2147483647");
  EXPECT_TRUE(player.Balanced());
}

// The fallbacks: no window, or a window of another process (a second player),
// leaves the fields as they were without a call; no answer, or an object
// without a dispatch interface, empties all eleven.
TEST(AutomationLinkTest, Fallbacks) {
  struct Case {
    const char* what;
    void (*setUp)(FakePlayer*);
    const char* fields;  // every field's text afterwards
    Log log;
  };
  // Without a window, or with a foreign one, no message is sent. An unanswered message, or a
  // refused dispatch query, empties the fields instead.
  const Case cases[] = {
      {"no window", [](FakePlayer* p) { p->hasWindow = false; }, "old", {}},
      {"window of another process",
       [](FakePlayer* p) { p->windowProcess = ::getpid() + 1; },
       "old",
       {}},
      {"no answer", [](FakePlayer* p) { p->answers = false; }, "", {"message"}},
      {"no dispatch interface",
       [](FakePlayer* p) { p->automation.AnswerDispatchQuery(E_NOINTERFACE); },
       "",
       {"message", "query automation", "release automation"}},
  };
  for (const Case& c : cases) {
    FakePlayer player;
    c.setUp(&player);
    TrackFields fields = Filled("old");
    UpdateTrackFieldsFromPlayer(fields, AutomationMessage());
    EXPECT_EQ(Texts(fields), std::vector<std::string>(11, c.fields)) << c.what;
    EXPECT_EQ(player.log, c.log) << c.what;
    EXPECT_TRUE(player.Balanced()) << c.what;
  }
  // Headless: no window service at all.
  TrackFields fields = Filled("old");
  // The player has been destroyed by now, so no window service is installed.
  UpdateTrackFieldsFromPlayer(fields, AutomationMessage());
  EXPECT_EQ(Texts(fields), std::vector<std::string>(11, "old"));
}

// A failing call raises AutomationError with its status: the fields read so
// far keep their texts, the rest are absent, every reference is returned.
TEST(AutomationLinkTest, FailuresRaiseAndKeepWhatWasRead) {
  struct Case {
    const char* what;
    void (*setUp)(FakePlayer*);
    HRESULT result;
    int fieldsRead;  // fields in call order that got their text
  };
  const Case cases[] = {
      {"dispatch query fails", [](FakePlayer* p) { p->automation.AnswerDispatchQuery(E_FAIL); },
       E_FAIL, 0},
      {"playlist fails", [](FakePlayer* p) { p->automation.Method(3, Fails(E_FAIL)); }, E_FAIL, 0},
      {"no playlist", [](FakePlayer* p) { p->automation.Method(3, Object(nullptr)); }, E_POINTER,
       0},
      {"position not a number", [](FakePlayer* p) { p->playlist.Property(1, Text(u"x")); },
       DISP_E_TYPEMISMATCH, 0},
      {"no file", [](FakePlayer* p) { p->playlist.Method(5, Fails(DISP_E_MEMBERNOTFOUND)); },
       DISP_E_MEMBERNOTFOUND, 0},
      {"property 4 fails", [](FakePlayer* p) { p->file.Property(4, Fails(E_FAIL)); }, E_FAIL, 2},
      {"property 8 not a number", [](FakePlayer* p) { p->file.Property(8, Text(u"many")); },
       DISP_E_TYPEMISMATCH, 3},
      {"method 23 fails", [](FakePlayer* p) { p->file.Method(23, Fails(E_UNEXPECTED)); },
       E_UNEXPECTED, 10},
  };
  // Maps call position to field index. For example, "property 4 fails" stops at the third call
  // with fieldsRead 2, so only fields 0 and 1 keep text.
  const int callOrder[] = {0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 5};
  for (const Case& c : cases) {
    FakePlayer player;
    c.setUp(&player);
    TrackFields fields = Filled("old");
    try {
      UpdateTrackFieldsFromPlayer(fields, AutomationMessage());
      ADD_FAILURE() << c.what << ": no error";
    } catch (const AutomationError& error) {
      EXPECT_EQ(error.Result(), c.result) << c.what;
    }
    for (int i = 0; i < 11; ++i) {
      // A field is non-null exactly when its call came among the first fieldsRead, so later fields
      // are left absent rather than "old".
      EXPECT_EQ(fields[callOrder[i]] != nullptr, i < c.fieldsRead)
          << c.what << " field " << callOrder[i];
    }
    EXPECT_TRUE(player.Balanced()) << c.what;
  }
}

// Through the reader: a track change reads the fields once; an error leaves
// Refresh after the text was recorded, so the same text is not retried.
TEST(AutomationLinkTest, ReaderUpdatesOnTrackChangeOnly) {
  // The process id in the prefix keeps the shared memory names of concurrent test runs apart.
  const std::string prefix = "playdata-link-test-" + std::to_string(::getpid()) + "-";
  setenv("SONDREL_IPC_PREFIX", prefix.c_str(), 1);
  {
    SharedMemory track;
    ASSERT_TRUE(track.Open(kPlayTrackInfoName, sizeof(PlayTrackInfo)));
    auto* info = static_cast<PlayTrackInfo*>(track.Data());
    FakePlayer player;
    uint32_t now = 5000;
    // The clock captures now by reference, so assigning now would move the reader's time.
    EnginePlayDataReader reader([&now] { return now; });

    // The text starts empty, which is no track change, so nothing is called.
    reader.Refresh();
    EXPECT_TRUE(player.log.empty());
    EXPECT_EQ(reader.GetTrackField(0), nullptr);

    std::strcpy(info->text, "first");
    reader.Refresh();
    EXPECT_STREQ(reader.GetTrackField(0), "Title");
    EXPECT_STREQ(reader.GetTrackField(3), "");  // no track number: no text
    const size_t calls = player.log.size();
    // Same text again: no second read, so the log does not grow.
    reader.Refresh();
    EXPECT_EQ(player.log.size(), calls);

    player.file.Property(2, Fails(E_FAIL));
    std::strcpy(info->text, "second");
    // Value 3 is still 1 after the throw, because the change was recorded before the failing
    // calls.
    EXPECT_THROW(reader.Refresh(), AutomationError);
    EXPECT_EQ(reader.GetValue(3), 1);
    EXPECT_EQ(reader.GetTrackField(0), nullptr);
    const size_t failedCalls = player.log.size();
    // Same text as the failed attempt, so no change and no retry.
    reader.Refresh();
    EXPECT_EQ(reader.GetValue(3), 0);
    EXPECT_EQ(player.log.size(), failedCalls);

    reader.Close();
    // After Close the fields are null again.
    EXPECT_EQ(reader.GetTrackField(1), nullptr);
    EXPECT_TRUE(player.Balanced());
    track.Unlink();
    // The reader opened the portal itself and the test holds no handle to it, so it is unlinked by
    // name.
    shm_unlink(SharedMemory::SystemName(kPlayDataPortalName).c_str());
  }
  // Runs after the scope, so the blocks, player and reader are destroyed while the prefix is still
  // set.
  unsetenv("SONDREL_IPC_PREFIX");
}

}  // namespace
}  // namespace sondrel
