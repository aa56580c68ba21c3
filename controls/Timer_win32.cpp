// Windows timer: a thread timer of the UI thread; WM_TIMER runs the callback from its message loop.
#include <windows.h>

#include <map>

#include "controls/Timer.h"

namespace timer_detail {

struct Running {
  TTimer* timer;
  UINT_PTR id;
};

namespace {
std::map<UINT_PTR, Running*>& live() {
  static std::map<UINT_PTR, Running*> m;  // UI thread only
  return m;
}

void CALLBACK onTimer(HWND, UINT, UINT_PTR id, DWORD) {
  auto it = live().find(id);
  if (it != live().end()) it->second->timer->Tick();
}
}  // namespace

Running* Start(TTimer* timer, uint32_t ms) {
  const UINT_PTR id = SetTimer(nullptr, 0, ms, onTimer);
  if (id == 0) return nullptr;  // no timer left: the control simply does not tick
  auto* r = new Running{timer, id};
  live()[id] = r;
  return r;
}

void Stop(Running* r) {
  if (!r) return;
  KillTimer(nullptr, r->id);  // also drops a WM_TIMER already waiting
  live().erase(r->id);
  delete r;
}

}  // namespace timer_detail
