#pragma once
// The high-resolution performance counter.
#include <cstdint>

int64_t perfCounter();
int64_t perfFrequency();
