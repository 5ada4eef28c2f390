#include "playdata/automation_link.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/window_service.h"

namespace sondrel {
namespace {

// Dispatch identifiers of the player's automation model.
constexpr int32_t kGetPlaylistMethod = 3;
constexpr int32_t kPlaylistPositionProperty = 1;
constexpr int32_t kPlaylistItemMethod = 5;

enum class Answer { kText, kInteger };

// How each track field is read from the file object.
struct FieldCall {
  int field;
  int32_t dispId;
  DispatchKind kind;
  Answer answer;
};

// Fields 0 to 10 except 5 in index order, then 5, which the system reads last.
constexpr FieldCall kFieldCalls[] = {
    {0, 2, DispatchKind::kPropertyGet, Answer::kText},
    {1, 3, DispatchKind::kPropertyGet, Answer::kText},
    {2, 4, DispatchKind::kPropertyGet, Answer::kText},
    {3, 8, DispatchKind::kPropertyGet, Answer::kInteger},
    {4, 7, DispatchKind::kPropertyGet, Answer::kText},
    {6, 21, DispatchKind::kPropertyGet, Answer::kText},
    {7, 20, DispatchKind::kPropertyGet, Answer::kText},
    {8, 13, DispatchKind::kPropertyGet, Answer::kText},
    {9, 14, DispatchKind::kPropertyGet, Answer::kText},
    {10, 15, DispatchKind::kPropertyGet, Answer::kText},
    {5, 23, DispatchKind::kMethod, Answer::kText},
};
constexpr int32_t kField5Argument = 0;
constexpr size_t kIntegerFieldSize = 16;

std::unique_ptr<char[]> CopyText(const std::string& text) {
  auto copy = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(copy.get(), text.c_str(), text.size() + 1);
  return copy;
}

// Invokes `dispId` and coerces the answer to `type`; throws on any failure.
Variant Call(IDispatch* object, int32_t dispId, DispatchKind kind, const Variant* args,
             uint32_t argCount, VariantType type) {
  const char* what = kind == DispatchKind::kMethod ? "automation method" : "automation property";
  Variant answer;
  HRESULT result = object->Invoke(dispId, kind, args, argCount, &answer);
  if (Failed(result)) {
    throw AutomationError((std::string(what) + " " + std::to_string(dispId) + " failed").c_str(),
                          result);
  }
  result = answer.ChangeType(type);
  if (Failed(result)) {
    throw AutomationError(
        (std::string(what) + " " + std::to_string(dispId) + " answered the wrong type").c_str(),
        result);
  }
  if (type == VariantType::kDispatch && answer.Dispatch() == nullptr) {
    throw AutomationError(
        (std::string(what) + " " + std::to_string(dispId) + " answered no object").c_str(),
        E_POINTER);
  }
  return answer;
}

ComPtr<IDispatch> CallForObject(IDispatch* object, int32_t dispId, DispatchKind kind,
                                const Variant* args, uint32_t argCount) {
  Variant answer = Call(object, dispId, kind, args, argCount, VariantType::kDispatch);
  return ComPtr<IDispatch>::Adopt(answer.DetachDispatch());
}

}  // namespace

AutomationError::AutomationError(const char* what, HRESULT result)
    : std::runtime_error(what), result_(result) {}

void UpdateTrackFieldsFromPlayer(TrackFields& fields, uint32_t automationMessage) {
  const WindowHandle window = FindWindowByClass(kPlayerFrameClass);
  if (window == nullptr) return;
  // Only a player that loaded the engine into its own process hands out
  // object addresses that mean anything here.
  if (WindowProcessId(window) != ::getpid()) return;

  for (auto& field : fields) field.reset();

  // The answer carries one reference for us.
  auto handedOver = ComPtr<IUnknown>::Adopt(
      reinterpret_cast<IUnknown*>(SendWindowMessage(window, automationMessage, 0, 0)));
  ComPtr<IDispatch> automation;
  if (handedOver) {
    const HRESULT result = handedOver->QueryInterface(IID_IDispatch, automation.OutSlot());
    if (result == E_NOINTERFACE) {
      automation.Reset();
    } else if (Failed(result)) {
      throw AutomationError("the automation object refused its dispatch interface", result);
    } else if (!automation) {
      throw AutomationError("the automation object answered no dispatch interface", E_POINTER);
    }
  }
  if (!automation) {
    for (auto& field : fields) field = CopyText("");
    return;
  }

  ComPtr<IDispatch> playlist =
      CallForObject(automation.Get(), kGetPlaylistMethod, DispatchKind::kMethod, nullptr, 0);
  const Variant position = Call(playlist.Get(), kPlaylistPositionProperty,
                                DispatchKind::kPropertyGet, nullptr, 0, VariantType::kInt32);
  const Variant itemArgs[] = {Variant::FromInt32(position.Int32())};
  ComPtr<IDispatch> file =
      CallForObject(playlist.Get(), kPlaylistItemMethod, DispatchKind::kMethod, itemArgs, 1);

  const Variant field5Args[] = {Variant::FromInt32(kField5Argument)};
  for (const FieldCall& call : kFieldCalls) {
    const bool method = call.kind == DispatchKind::kMethod;
    if (call.answer == Answer::kInteger) {
      const Variant answer =
          Call(file.Get(), call.dispId, call.kind, nullptr, 0, VariantType::kInt32);
      // A negative number is the player's "none" (a song without a track
      // number, the test signal, capture): no text, so "({track})" reads
      // "()" rather than "(-1)".
      char text[kIntegerFieldSize] = "";
      if (answer.Int32() >= 0) std::snprintf(text, sizeof(text), "%d", answer.Int32());
      fields[call.field] = CopyText(text);
    } else {
      const Variant answer = Call(file.Get(), call.dispId, call.kind, method ? field5Args : nullptr,
                                  method ? 1 : 0, VariantType::kString);
      fields[call.field] = CopyText(SysStringToUtf8(answer.String()));
    }
  }

  // The system's release order: the handed-over reference, file, playlist,
  // then the reference that the dispatch request added.
  handedOver.Reset();
  file.Reset();
  playlist.Reset();
  automation.Reset();
}

}  // namespace sondrel
