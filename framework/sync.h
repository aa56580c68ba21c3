#pragma once
// A plain mutex with the names the engine uses.
#include <mutex>

class TMutex {
public:
  void Acquire() { m_.lock(); }
  void Release() { m_.unlock(); }

private:
  std::mutex m_;
};
