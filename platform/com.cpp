/*
 * Implements the GUID text form, the owning Variant value and a class factory for the minimal
 * component model. Guid::Parse reads the braced 38-character form into 16 bytes and builds the
 * fields from them most significant byte first, and ToString prints them back in upper case.
 * Variant owns at most one string and one object reference. Moves transfer both and leave the
 * source empty, and ChangeType converts by building a fresh value and move-assigning it over the
 * old one. ClassFactory hands creation to a plain function and raises a shared module lock count
 * for each live factory and for each LockServer(true).
 */
#include "platform/com.h"

#include <cstdio>
#include <limits>
#include <new>

namespace sondrel {
namespace {

// Positions of the dashes in "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
constexpr size_t kGuidTextLength = 38;
// Index 0 is '{', so the first dash follows 8 digits at 9, and each later group of 4 digits plus
// its dash adds 5: 14, 19, 24.
constexpr size_t kDashes[] = {9, 14, 19, 24};

// -1 marks a character that is not a hex digit; callers test for a negative value.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parses a decimal 32-bit integer, optionally signed, nothing else around it.
std::optional<int32_t> ParseDecimal(std::u16string_view text) {
  // Empty text and a lone sign both fail, so "" and "-" never become 0.
  if (text.empty()) return std::nullopt;
  size_t pos = 0;
  bool negative = false;
  if (text[0] == u'-' || text[0] == u'+') {
    negative = text[0] == u'-';
    pos = 1;
  }
  if (pos == text.size()) return std::nullopt;
  int64_t value = 0;
  for (; pos < text.size(); ++pos) {
    if (text[pos] < u'0' || text[pos] > u'9') return std::nullopt;
    value = value * 10 + (text[pos] - u'0');
    // Stopping once the magnitude passes 2^31 keeps int64_t from overflowing on long digit
    // strings, yet still lets "-2147483648" through; the exact range is checked after the sign is
    // applied.
    if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(value);
}

}  // namespace

// ===== Guid ===================================================================

std::optional<Guid> Guid::Parse(std::string_view text) {
  if (text.size() != kGuidTextLength || text.front() != '{' || text.back() != '}') {
    return std::nullopt;
  }
  uint8_t bytes[16];
  size_t count = 0;
  // Walks from just after '{' to just before '}'. Each step either consumes a dash at one of the
  // fixed positions or reads two hex digits as one byte, so "{00020400-..." gives the bytes 00 02
  // 04 00 first.
  for (size_t pos = 1; pos + 1 < text.size();) {
    bool dash = false;
    for (size_t d : kDashes) dash = dash || pos == d;
    if (dash) {
      if (text[pos] != '-') return std::nullopt;
      ++pos;
      continue;
    }
    const int high = HexValue(text[pos]);
    const int low = HexValue(text[pos + 1]);
    // count == 16 stops a write past the end of bytes before it happens.
    if (high < 0 || low < 0 || count == sizeof(bytes)) return std::nullopt;
    bytes[count++] = static_cast<uint8_t>(high << 4 | low);
    pos += 2;
  }
  if (count != sizeof(bytes)) return std::nullopt;
  Guid guid;
  // data1, data2 and data3 are assembled most significant byte first, as they appear in the text;
  // data4 keeps the text's byte order.
  guid.data1 =
      uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
  guid.data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
  guid.data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
  for (int i = 0; i < 8; ++i) guid.data4[i] = bytes[8 + i];
  return guid;
}

std::string Guid::ToString() const {
  char text[kGuidTextLength + 1];
  // Each field fills exactly its printed width, so the output is 38 characters and its terminator
  // fits in text.
  std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(data1), static_cast<unsigned>(data2),
                static_cast<unsigned>(data3), data4[0], data4[1], data4[2], data4[3], data4[4],
                data4[5], data4[6], data4[7]);
  return text;
}

// ===== Variant ================================================================

Variant& Variant::operator=(Variant&& other) noexcept {
  // The self-move check keeps Clear from freeing what is about to be taken over.
  if (this != &other) {
    Clear();
    // Every member is taken, not only the one that matches type_. The source is reset to empty so
    // its destructor frees nothing.
    type_ = std::exchange(other.type_, VariantType::kEmpty);
    int32_ = std::exchange(other.int32_, 0);
    string_ = std::exchange(other.string_, nullptr);
    dispatch_ = std::exchange(other.dispatch_, nullptr);
  }
  return *this;
}

Variant Variant::FromInt32(int32_t value) {
  Variant result;
  result.type_ = VariantType::kInt32;
  result.int32_ = value;
  return result;
}

Variant Variant::FromString(std::u16string_view text) {
  // A length too large for the 32-bit count gives a string value of null.
  if (text.size() > std::numeric_limits<uint32_t>::max()) return AdoptString(nullptr);
  return AdoptString(SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size())));
}

Variant Variant::AdoptString(SysString text) {
  Variant result;
  result.type_ = VariantType::kString;
  result.string_ = text;
  return result;
}

Variant Variant::FromDispatch(IDispatch* object) {
  Variant result;
  result.type_ = VariantType::kDispatch;
  result.dispatch_ = object;
  // The Variant takes a reference of its own; the caller's reference stays with the caller.
  if (object != nullptr) object->AddRef();
  return result;
}

IDispatch* Variant::DetachDispatch() {
  // The pointer is taken out before Clear so that Clear does not release it; the caller now owns
  // that reference.
  IDispatch* object = std::exchange(dispatch_, nullptr);
  Clear();
  return object;
}

void Variant::Clear() {
  // Whichever members are set are freed or released regardless of type_.
  SysFreeString(std::exchange(string_, nullptr));
  if (IDispatch* object = std::exchange(dispatch_, nullptr)) object->Release();
  int32_ = 0;
  type_ = VariantType::kEmpty;
}

HRESULT Variant::ChangeType(VariantType type) {
  // Converting to the current type succeeds without change, even for a null string or a null
  // object.
  if (type == type_) return S_OK;
  switch (type) {
    case VariantType::kEmpty:
      Clear();
      return S_OK;
    case VariantType::kInt32:
      if (type_ == VariantType::kEmpty) {
        *this = FromInt32(0);
        return S_OK;
      }
      if (type_ == VariantType::kString) {
        // Only a whole signed decimal text converts. " 12" and "12a" give DISP_E_TYPEMISMATCH and
        // leave the value as it was.
        const auto value = ParseDecimal(
            std::u16string_view(string_ == nullptr ? u"" : string_, SysStringLen(string_)));
        if (!value) return DISP_E_TYPEMISMATCH;
        *this = FromInt32(*value);
        return S_OK;
      }
      return DISP_E_TYPEMISMATCH;
    case VariantType::kString: {
      if (type_ == VariantType::kEmpty) {
        *this = AdoptString(nullptr);
        return S_OK;
      }
      if (type_ != VariantType::kInt32) return DISP_E_TYPEMISMATCH;
      // 16 characters hold the longest int32 text, "-2147483648" (11 characters), plus its
      // terminator.
      char digits[16];
      const int length = std::snprintf(digits, sizeof(digits), "%d", int32_);
      char16_t wide[16];
      // Copies through the terminator (i <= length), widening each ASCII character to UTF-16.
      for (int i = 0; i <= length; ++i) wide[i] = static_cast<char16_t>(digits[i]);
      SysString text = SysAllocString(wide);
      // When allocation fails, the integer value is kept unchanged.
      if (text == nullptr) return E_OUTOFMEMORY;
      *this = AdoptString(text);
      return S_OK;
    }
    case VariantType::kDispatch:
      if (type_ == VariantType::kEmpty) {
        *this = FromDispatch(nullptr);
        return S_OK;
      }
      return DISP_E_TYPEMISMATCH;
  }
  return DISP_E_TYPEMISMATCH;
}

// ===== ClassFactory ===========================================================

ClassFactory* ClassFactory::Create(Creator creator, std::atomic<int32_t>* moduleLocks) {
  // nothrow makes Create return null when memory runs out.
  return new (std::nothrow) ClassFactory(creator, moduleLocks);
}

ClassFactory::ClassFactory(Creator creator, std::atomic<int32_t>* moduleLocks)
    : creator_(creator), moduleLocks_(moduleLocks) {
  // Each live factory holds one module lock until its destructor drops it, so the unload test sees
  // the module in use while any factory exists.
  if (moduleLocks_ != nullptr) moduleLocks_->fetch_add(1);
}

ClassFactory::~ClassFactory() {
  if (moduleLocks_ != nullptr) moduleLocks_->fetch_sub(1);
}

HRESULT ClassFactory::QueryInterface(const Guid& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  // Both identifiers give the same pointer, since IClassFactory derives from IUnknown.
  if (iid == IID_IUnknown || iid == IID_IClassFactory) {
    *object = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

uint32_t ClassFactory::AddRef() { return refs_.Increment(); }

uint32_t ClassFactory::Release() {
  const uint32_t count = refs_.Decrement();
  // The last Release destroys the factory, and its destructor drops the module lock.
  if (count == 0) delete this;
  return count;
}

HRESULT ClassFactory::CreateInstance(IUnknown* outer, const Guid& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  if (creator_ == nullptr) return E_UNEXPECTED;
  return creator_(iid, object);
}

HRESULT ClassFactory::LockServer(bool lock) {
  if (moduleLocks_ != nullptr) {
    if (lock) {
      moduleLocks_->fetch_add(1);
    } else {
      moduleLocks_->fetch_sub(1);
    }
  }
  return S_OK;
}

}  // namespace sondrel
