// The binary interface between the engine and a component plug-in library:
// the record a library fills for each component type it offers, the live
// component object, and the two functions every library exports.
//
// A plug-in includes this header (and what it includes) and nothing else of
// the engine. Every layout below is pinned by static asserts, because the
// engine and the plug-ins are built separately.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "frame_buffer.h"
#include "play_data_reader.h"
#include "property_set.h"

// ---------------------------------------------------------------------------
// ComponentInfo: one component type, as a library describes it
// ---------------------------------------------------------------------------

constexpr int kComponentInfoGuidSize = 260;
constexpr int kComponentInfoNameSize = 4352;

// Exactly 4624 bytes on every target. The library fills guid, category and
// name; the catalogue then overwrites module and indexInModule with its own
// values, whatever the library left there.
struct ComponentInfo {
  char guid[kComponentInfoGuidSize];  // NUL-terminated; what a file stores as "GUID"
  int32_t category;                   // the editor's Insert menu group: 0 to 3
  char name[kComponentInfoNameSize];  // NUL-terminated display name
  uint32_t module;                    // the catalogue's module number, not a pointer
  int32_t indexInModule;              // handed back to the library's CreateComponent
};

static_assert(sizeof(ComponentInfo) == 4624);
static_assert(offsetof(ComponentInfo, guid) == 0);
static_assert(offsetof(ComponentInfo, category) == 260);
static_assert(offsetof(ComponentInfo, name) == 264);
static_assert(offsetof(ComponentInfo, module) == 4616);
static_assert(offsetof(ComponentInfo, indexInModule) == 4620);

// ---------------------------------------------------------------------------
// Component: one live instance of a component type
// ---------------------------------------------------------------------------

constexpr int kComponentGuidSize = 256;
constexpr int kComponentNameSize = 256;

// Made by the library's CreateComponent, owned by exactly one layer, and
// destroyed only through Destroy, so that its memory goes back to the library
// that allocated it. The slot order is the interface: never reorder, insert
// or remove a virtual function. There is no virtual destructor, so the table
// has exactly one entry per slot. Every call comes from the display's window
// thread, one at a time; results are not inspected by the engine.
class Component {
 public:
  // Slot 0. The engine always passes kDestroyFreesObject: also release the
  // object's memory.
  virtual void Destroy(uint32_t flag) = 0;
  // Slot 1. Appends one entry per property to `set`, in a fixed order; values
  // in display form where one exists when set->friendly is non-zero.
  virtual int32_t GetProperties(PropertySet* set) = 0;
  // Slot 2. Takes the values of the entries it knows (stored or display
  // form) and ignores every other name, "OnEquation" included.
  virtual int32_t SetProperties(PropertySet* set) = 0;
  // Slot 3. Never called by the engine; it keeps the later slots in place.
  virtual int32_t Reserved() { return 0; }
  // Slot 4. Draws one frame into target's current bitmap (GetBits(0),
  // GetDC(0)), within the rectangle of the latest SetRect. Exceptions that
  // escape are caught by the engine and cost only this layer's frame.
  virtual int32_t Render(FrameBuffer* target, PlayDataReader* reader) = 0;
  // Slot 5. The drawing area in pixels of the frame buffer that Render will
  // receive, rows counted from the top; called after creation and at every
  // layout.
  virtual int32_t SetRect(SondrelRect rect) = 0;

  // Filled by the catalogue right after creation from the type's record,
  // truncated to fit and always NUL-terminated; read back when a layer is
  // saved. The plug-in's own state follows.
  char guid[kComponentGuidSize];
  char name[kComponentNameSize];

 protected:
  Component() : guid{}, name{} {}
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;
  ~Component() = default;
};

// The header is the table pointer, then guid, then name, with no padding.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#endif
static_assert(offsetof(Component, guid) == sizeof(void*));
static_assert(offsetof(Component, name) == sizeof(void*) + kComponentGuidSize);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
static_assert(sizeof(Component) == sizeof(void*) + kComponentGuidSize + kComponentNameSize);
static_assert(!std::has_virtual_destructor_v<Component>, "destroy is an ordinary slot");

// ---------------------------------------------------------------------------
// The two exports of a plug-in library
// ---------------------------------------------------------------------------

// Fills `info` (zero-filled by the caller) for the type at `index`, counted
// from 0. Returns 0 when it did; any other value means there is no such type,
// and the catalogue stops asking at the first index that is refused.
using GetComponentInfoFunction = int32_t (*)(int32_t index, ComponentInfo* info);

// Creates one component of the type the library described at `index` and
// stores it in *out, or leaves *out null on failure; only *out is judged.
using CreateComponentFunction = int32_t (*)(int32_t index, Component** out);

// Every plug-in library defines both functions under these exact names, as
// plain `extern "C"` functions. The declarations give them default
// visibility, so a library built with hidden visibility exports these two and
// nothing else.
extern "C" __attribute__((visibility("default"))) int32_t GetComponentInfo(int32_t index,
                                                                           ComponentInfo* info);
extern "C" __attribute__((visibility("default"))) int32_t CreateComponent(int32_t index,
                                                                          Component** out);
