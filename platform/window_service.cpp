#include "platform/window_service.h"

#include <atomic>
#include <map>
#include <mutex>

namespace sondrel {
namespace {

std::atomic<WindowService*> installedService{nullptr};

// The process-wide table of registered message names.
struct MessageTable {
  std::mutex lock;
  std::map<std::string, uint32_t> numbers;
  uint32_t next = kFirstRegisteredMessage;
};

MessageTable& Messages() {
  static MessageTable table;
  return table;
}

}  // namespace

void InstallWindowService(WindowService* service) { installedService.store(service); }

WindowService* InstalledWindowService() { return installedService.load(); }

WindowHandle FindWindowByClass(const std::string& className) {
  WindowService* service = InstalledWindowService();
  return service != nullptr ? service->FindWindowByClass(className) : nullptr;
}

pid_t WindowProcessId(WindowHandle window) {
  WindowService* service = InstalledWindowService();
  return service != nullptr && window != nullptr ? service->WindowProcessId(window) : 0;
}

intptr_t SendWindowMessage(WindowHandle window, uint32_t message, uintptr_t wParam,
                           intptr_t lParam) {
  WindowService* service = InstalledWindowService();
  if (service == nullptr || window == nullptr) return 0;
  return service->SendMessage(window, message, wParam, lParam);
}

bool PostWindowMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  WindowService* service = InstalledWindowService();
  if (service == nullptr || window == nullptr) return false;
  return service->PostMessage(window, message, wParam, lParam);
}

uint32_t RegisterWindowMessage(const std::string& name) {
  if (name.empty()) return 0;
  MessageTable& table = Messages();
  std::lock_guard<std::mutex> guard(table.lock);
  const auto found = table.numbers.find(name);
  if (found != table.numbers.end()) return found->second;
  if (table.next > kLastRegisteredMessage) return 0;
  const uint32_t number = table.next++;
  table.numbers.emplace(name, number);
  return number;
}

}  // namespace sondrel
