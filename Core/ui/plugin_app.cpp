#include "Core/ui/plugin_app.h"

#include <atomic>

namespace vlx {

namespace {
std::atomic<bool> g_running{false};
}

bool wx_app_running() { return g_running.load(std::memory_order_acquire); }

void wake_wx_app() {
  if (!wx_app_running()) return;
}

}  // namespace vlx
