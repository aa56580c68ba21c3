// The recording common to every backend.
#include "framework/msgbox.h"

#include <mutex>

#include "framework/msgbox_internal.h"

namespace msgbox {
namespace {
struct State {
  std::mutex m;
  std::vector<MessageRecord> records;
  std::function<void(const MessageRecord&)> listener;
};
State& st() {
  static State* s = new State;  // never destroyed: boxes may come from threads during exit
  return *s;
}
}  // namespace

std::vector<MessageRecord> recorded() {
  std::lock_guard<std::mutex> lock(st().m);
  return st().records;
}

void clearRecorded() {
  std::lock_guard<std::mutex> lock(st().m);
  st().records.clear();
}

void setListener(std::function<void(const MessageRecord&)> listener) {
  std::lock_guard<std::mutex> lock(st().m);
  st().listener = std::move(listener);
}

namespace detail {
void record(const MessageRecord& r) {
  std::function<void(const MessageRecord&)> listener;
  {
    std::lock_guard<std::mutex> lock(st().m);
    st().records.push_back(r);
    listener = st().listener;
  }
  if (listener) listener(r);
}
}  // namespace detail
}  // namespace msgbox
