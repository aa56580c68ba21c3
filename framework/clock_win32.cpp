/*
 * Reads the system's performance counter; ticks divided by frequency give seconds.
 */
#include <windows.h>

#include "framework/clock.h"

int64_t perfCounter() {
  LARGE_INTEGER v;
  QueryPerformanceCounter(&v);
  return v.QuadPart;
}

int64_t perfFrequency() {
  LARGE_INTEGER v;
  QueryPerformanceFrequency(&v);
  return v.QuadPart;
}
