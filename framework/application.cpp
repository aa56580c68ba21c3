/*
 * Holds the terminate flag and one optional handler, and builds error boxes captioned with the
 * program's name. terminate() sets the flag first, so the request counts even without a handler.
 */
#include "framework/application.h"

#include <atomic>
#include <mutex>

#include "framework/msgbox.h"
#include "framework/osfile.h"
#include "framework/ui_dispatch.h"

namespace app {
namespace {
std::atomic<bool> g_terminated{false};
std::mutex g_m;
std::function<void()>& handler() {
  static auto* h = new std::function<void()>;
  return *h;
}
int g_key;  // owner key of the posted terminate handler

std::string title() {
  std::string name = fsx::exeName();
  const size_t dot = name.rfind('.');
  // A name that starts with its only dot stays whole instead of becoming empty.
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}
}  // namespace

void showException(const std::string& message) { showMessage(message, title(), MbIcon::Error); }

MessageRecord exceptionReport(const std::string& message) {
  return {message, title(), MbIcon::Error};
}

void terminate() {
  g_terminated = true;
  std::function<void()> h;
  {
    std::lock_guard<std::mutex> lock(g_m);
    // Copied under the lock but run outside it, so the handler may itself call
    // setTerminateHandler.
    h = handler();
  }
  if (!h) return;
  if (ui::isMainThread()) {
    h();
  } else {
    ui::post(&g_key, std::move(h));
  }
}

bool terminateRequested() { return g_terminated; }

void setTerminateHandler(std::function<void()> h) {
  std::lock_guard<std::mutex> lock(g_m);
  handler() = std::move(h);
}
}  // namespace app
