// Component objects, our own minimal form: GUIDs in their registry string
// form, status codes, reference-counted interfaces, the class factory shape and
// a dispatch interface called by dispatch identifier with 32-bit integer,
// string and object values.
//
// Sections:
//   GUIDs
//   Status codes
//   Interfaces and reference counting
//   Values and the dispatch interface
//   Class factory
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "sondrel/sys_string.h"

namespace sondrel {

// ===== GUIDs ================================================================

struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};

  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", hex digits of either case;
  // nothing on any other text.
  static std::optional<Guid> Parse(std::string_view text);
  // The registry string form, upper-case hex, with braces.
  std::string ToString() const;

  friend bool operator==(const Guid&, const Guid&) = default;
};

// ===== Status codes =========================================================

using HRESULT = int32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000Eu);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);

// Negative codes are failures.
constexpr bool Succeeded(HRESULT result) { return result >= 0; }
constexpr bool Failed(HRESULT result) { return result < 0; }

// ===== Interfaces and reference counting ====================================

// Every interface starts with these three slots. An object is destroyed by its
// own Release when the count reaches 0, never with delete from outside.
class IUnknown {
 public:
  // On success stores the interface `iid` of this object in `*object` with one
  // added reference; on failure stores null and returns E_NOINTERFACE (or
  // E_POINTER when `object` is null).
  virtual HRESULT QueryInterface(const Guid& iid, void** object) = 0;
  // Both return the new count, for diagnostics only.
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};

inline constexpr Guid IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr Guid IID_IClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr Guid IID_IDispatch{0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// A thread-safe reference count starting at 1, for implementing AddRef and
// Release.
class RefCount {
 public:
  uint32_t Increment() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
  // When this returns 0 the caller destroys the object.
  uint32_t Decrement() { return count_.fetch_sub(1, std::memory_order_acq_rel) - 1; }
  uint32_t Count() const { return count_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint32_t> count_{1};
};

// Holds one reference to an interface and releases it on destruction or reset.
// One owner, one thread.
template <class Interface>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() { Reset(); }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      Reset();
      pointer_ = std::exchange(other.pointer_, nullptr);
    }
    return *this;
  }

  // Takes over the reference that `pointer` already carries.
  static ComPtr Adopt(Interface* pointer) {
    ComPtr result;
    result.pointer_ = pointer;
    return result;
  }

  Interface* Get() const { return pointer_; }
  Interface* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }

  // Releases the reference held, if any.
  void Reset() {
    if (pointer_ != nullptr) std::exchange(pointer_, nullptr)->Release();
  }
  // Gives up the reference without releasing it.
  Interface* Detach() { return std::exchange(pointer_, nullptr); }
  // Resets, then hands out the slot for a call that stores a new reference.
  void** OutSlot() {
    Reset();
    return reinterpret_cast<void**>(&pointer_);
  }

 private:
  Interface* pointer_ = nullptr;
};

// ===== Values and the dispatch interface ====================================

class IDispatch;

enum class VariantType : uint16_t {
  kEmpty,
  kInt32,
  kString,    // a system string; null reads as ""
  kDispatch,  // a dispatch interface; may be null
};

// A value passed to or returned by Invoke. Owns its string and one reference
// to its object; move-only. One thread.
class Variant {
 public:
  Variant() = default;
  ~Variant() { Clear(); }
  Variant(Variant&& other) noexcept { *this = std::move(other); }
  Variant& operator=(Variant&& other) noexcept;
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;

  static Variant FromInt32(int32_t value);
  // Copies the UTF-16 `text`; a string value of null when memory runs out.
  static Variant FromString(std::u16string_view text);
  // Takes over `text`, allocated with SysAlloc*.
  static Variant AdoptString(SysString text);
  // Adds a reference to `object` (may be null).
  static Variant FromDispatch(IDispatch* object);

  VariantType Type() const { return type_; }
  int32_t Int32() const { return int32_; }
  SysString String() const { return string_; }
  IDispatch* Dispatch() const { return dispatch_; }
  // Gives up the object's reference to the caller; the value becomes empty.
  IDispatch* DetachDispatch();

  // Frees the string or releases the object; the value becomes empty.
  void Clear();

  // Converts in place: an integer to its decimal text and a decimal text to an
  // integer, empty to 0 or "", anything to itself. DISP_E_TYPEMISMATCH when
  // there is no such conversion (the value is then unchanged), E_OUTOFMEMORY
  // when a string cannot be allocated.
  HRESULT ChangeType(VariantType type);

 private:
  VariantType type_ = VariantType::kEmpty;
  int32_t int32_ = 0;
  SysString string_ = nullptr;
  IDispatch* dispatch_ = nullptr;
};

enum class DispatchKind : uint16_t {
  kMethod = 1,
  kPropertyGet = 2,
};

// An object whose members are called by dispatch identifier. The minimal form:
// no names, no type information, only Invoke.
class IDispatch : public IUnknown {
 public:
  // Calls member `dispId` as a method or reads it as a property, with
  // `argCount` arguments at `args` (in the order of the member's parameters).
  // On success the answer is in `*result` (which the caller owns; may be null
  // when the answer is not wanted). DISP_E_MEMBERNOTFOUND for an unknown
  // member, DISP_E_BADPARAMCOUNT or DISP_E_TYPEMISMATCH for wrong arguments.
  virtual HRESULT Invoke(int32_t dispId, DispatchKind kind, const Variant* args, uint32_t argCount,
                         Variant* result) = 0;

 protected:
  ~IDispatch() = default;
};

// ===== Class factory ========================================================

// Makes the objects of one class.
class IClassFactory : public IUnknown {
 public:
  // A new object's interface `iid` in `*object`. Aggregation is not
  // supported: `outer` must be null (else CLASS_E_NOAGGREGATION).
  virtual HRESULT CreateInstance(IUnknown* outer, const Guid& iid, void** object) = 0;
  // Keeps the serving module loaded while locked.
  virtual HRESULT LockServer(bool lock) = 0;

 protected:
  ~IClassFactory() = default;
};

// A class factory over a creation function. `moduleLocks` (may be null)
// counts LockServer calls and live factories for the module's unload test.
class ClassFactory final : public IClassFactory {
 public:
  // Creates an object and stores its interface `iid` in `*object`.
  using Creator = HRESULT (*)(const Guid& iid, void** object);

  // One reference, for the caller; destroyed by the last Release.
  static ClassFactory* Create(Creator creator, std::atomic<int32_t>* moduleLocks);

  HRESULT QueryInterface(const Guid& iid, void** object) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  HRESULT CreateInstance(IUnknown* outer, const Guid& iid, void** object) override;
  HRESULT LockServer(bool lock) override;

 private:
  ClassFactory(Creator creator, std::atomic<int32_t>* moduleLocks);
  ~ClassFactory();

  RefCount refs_;
  Creator creator_;
  std::atomic<int32_t>* moduleLocks_;
};

}  // namespace sondrel
