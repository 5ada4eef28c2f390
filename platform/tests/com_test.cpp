/*
 * Tests of the COM layer: GUID text parsing and formatting, Variant coercion and reference
 * holding, and the class factory's creation, interface answers and module lock count.
 * CountedDispatch bumps a caller's counter when its last reference goes, so the Variant and
 * factory tests can check exactly who holds references and that the object dies once.
 */
#include "platform/com.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sondrel {
namespace {

// GUID text: the registry form round-trips, anything else is refused.
TEST(GuidTest, ParsesAndFormatsRegistryForm) {
  const auto guid = Guid::Parse("{00020400-0000-0000-c000-000000000046}");
  ASSERT_TRUE(guid.has_value());
  EXPECT_EQ(*guid, IID_IDispatch);
  // Parsing accepts lower-case hex while ToString writes upper case, so the round trip is compared
  // with the upper-case form.
  EXPECT_EQ(guid->ToString(), "{00020400-0000-0000-C000-000000000046}");

  const auto other = Guid::Parse("{12345678-9ABC-DEF0-1122-334455667788}");
  ASSERT_TRUE(other.has_value());
  // The first three groups become data1 to data3; the last two groups give data4's eight bytes in
  // order, so 0x11 is first and 0x88 last.
  EXPECT_EQ(other->data1, 0x12345678u);
  EXPECT_EQ(other->data2, 0x9ABCu);
  EXPECT_EQ(other->data3, 0xDEF0u);
  EXPECT_EQ(other->data4[0], 0x11);
  EXPECT_EQ(other->data4[7], 0x88);
  EXPECT_EQ(other->ToString(), "{12345678-9ABC-DEF0-1122-334455667788}");
}

TEST(GuidTest, RefusesMalformedText) {
  const char* const cases[] = {
      "",
      "12345678-9ABC-DEF0-1122-334455667788",     // no braces
      "{12345678-9ABC-DEF0-1122-33445566778}",    // short
      "{12345678-9ABC-DEF0-1122-3344556677889}",  // long
      "{12345678+9ABC-DEF0-1122-334455667788}",   // wrong separator
      "{1234567G-9ABC-DEF0-1122-334455667788}",   // not hex
      "{12345678-9ABCD-EF0-1122-334455667788}",   // dash misplaced
  };
  for (const char* text : cases) EXPECT_FALSE(Guid::Parse(text).has_value()) << text;
}

// Coercions of values: integers and decimal texts convert both ways,
// objects and non-numbers do not.
TEST(VariantTest, ChangesType) {
  Variant number = Variant::FromInt32(-1);
  ASSERT_EQ(number.ChangeType(VariantType::kString), S_OK);
  EXPECT_EQ(std::u16string(number.String()), u"-1");

  Variant text = Variant::FromString(u"2147483647");
  ASSERT_EQ(text.ChangeType(VariantType::kInt32), S_OK);
  EXPECT_EQ(text.Int32(), 2147483647);

  Variant empty;
  ASSERT_EQ(empty.ChangeType(VariantType::kString), S_OK);
  EXPECT_EQ(empty.Type(), VariantType::kString);
  EXPECT_EQ(SysStringToUtf8(empty.String()), "");

  // "2147483648" is one past the largest int32, so it overflows and is refused, and " 1" shows
  // that leading blanks are not skipped; a refused coercion leaves the value a string.
  const char16_t* const notNumbers[] = {u"", u"12a", u"-", u"2147483648", u" 1"};
  for (const char16_t* bad : notNumbers) {
    Variant value = Variant::FromString(bad);
    EXPECT_EQ(value.ChangeType(VariantType::kInt32), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(value.Type(), VariantType::kString);
  }
  Variant object = Variant::FromDispatch(nullptr);
  EXPECT_EQ(object.ChangeType(VariantType::kInt32), DISP_E_TYPEMISMATCH);
}

// A counted object that logs its releases, for ownership checks.
class CountedDispatch final : public IDispatch {
 public:
  explicit CountedDispatch(int* destroyed) : destroyed_(destroyed) {}
  HRESULT QueryInterface(const Guid& iid, void** object) override {
    if (iid == IID_IUnknown || iid == IID_IDispatch) {
      *object = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return refs_.Increment(); }
  uint32_t Release() override {
    const uint32_t count = refs_.Decrement();
    // The counter is bumped before delete, and the destructor is private, so Release is the only
    // way the object ends.
    if (count == 0) {
      ++*destroyed_;
      delete this;
    }
    return count;
  }
  HRESULT Invoke(int32_t, DispatchKind, const Variant*, uint32_t, Variant*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
  uint32_t Count() const { return refs_.Count(); }

 private:
  ~CountedDispatch() = default;
  RefCount refs_;
  int* destroyed_;
};

TEST(VariantTest, HoldsOneReferenceToItsObject) {
  int destroyed = 0;
  auto* object = new CountedDispatch(&destroyed);
  {
    Variant value = Variant::FromDispatch(object);
    // The constructor's reference belongs to the test; the Variant adds one, and the move hands it
    // over rather than adding another.
    EXPECT_EQ(object->Count(), 2u);
    Variant moved = std::move(value);
    EXPECT_EQ(object->Count(), 2u);
  }
  EXPECT_EQ(object->Count(), 1u);
  {
    Variant value = Variant::FromDispatch(object);
    // DetachDispatch gives the Variant's reference to the ComPtr without adding one and leaves the
    // Variant empty.
    auto held = ComPtr<IDispatch>::Adopt(value.DetachDispatch());
    EXPECT_EQ(value.Type(), VariantType::kEmpty);
    EXPECT_EQ(object->Count(), 2u);
  }
  // This drops the test's own reference, the last one, so the object is destroyed exactly once.
  object->Release();
  EXPECT_EQ(destroyed, 1);
}

HRESULT CreateCounted(const Guid& iid, void** object) {
  static int destroyed = 0;
  auto* created = new CountedDispatch(&destroyed);
  // On success QueryInterface adds the caller's reference, so releasing the creation reference
  // leaves that one alone; on failure the object dies here.
  const HRESULT result = created->QueryInterface(iid, object);
  created->Release();
  return result;
}

// The class factory: creation through the function, no aggregation, and the
// module lock count while factories live or are locked.
TEST(ClassFactoryTest, CreatesAndCountsLocks) {
  std::atomic<int32_t> locks{0};
  ClassFactory* factory = ClassFactory::Create(&CreateCounted, &locks);
  ASSERT_NE(factory, nullptr);
  // The factory's own existence holds one module lock.
  EXPECT_EQ(locks.load(), 1);

  void* object = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, &object), S_OK);
  ASSERT_NE(object, nullptr);
  static_cast<IDispatch*>(object)->Release();

  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  // A non-null outer object asks for aggregation, which the factory refuses.
  EXPECT_EQ(factory->CreateInstance(factory, IID_IDispatch, &object), CLASS_E_NOAGGREGATION);

  void* same = nullptr;
  ASSERT_EQ(factory->QueryInterface(IID_IClassFactory, &same), S_OK);
  EXPECT_EQ(same, static_cast<IClassFactory*>(factory));
  EXPECT_EQ(factory->QueryInterface(IID_IDispatch, &same), E_NOINTERFACE);
  // This releases the reference QueryInterface added; the creation reference keeps the factory
  // alive.
  factory->Release();

  factory->LockServer(true);
  EXPECT_EQ(locks.load(), 2);
  factory->LockServer(false);
  factory->Release();
  // The count falls from 2 to 0: one lock from LockServer, one from the factory's life.
  EXPECT_EQ(locks.load(), 0);
}

}  // namespace
}  // namespace sondrel
