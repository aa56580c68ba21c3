/*
 * Refuses both operations with one fixed message. Reading also clears the output bytes, so earlier
 * content cannot pass for a result.
 */
#include "tools/common/ResourceUpdate.h"

namespace {
const char kNeedsWindows[] =
    "Changing an executable's resources needs Windows (run the tool under Wine)";
}

bool updateRcData(const std::string&, const std::vector<RcItem>&, std::string& error) {
  error = kNeedsWindows;
  return false;
}

bool readResource(const std::string&, uint16_t, const ResourceName&, std::string& bytes,
                  std::string& error) {
  bytes.clear();
  error = kNeedsWindows;
  return false;
}
