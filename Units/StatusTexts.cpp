#include "Units/StatusTexts.h"

std::vector<std::string> englishStatusTexts() {
  return {
#define ORV_TEXT(id, text) text,
#include "Units/StatusTexts.inc"
#undef ORV_TEXT
  };
}
