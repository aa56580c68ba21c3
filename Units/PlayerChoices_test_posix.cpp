// Where the player's choices live off Windows: the XDG configuration folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "Units/PlayerChoices.h"

namespace {
// Sets (or, with nullopt, removes) an environment variable for one test and puts it back.
class EnvVar {
 public:
  EnvVar(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~EnvVar() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(PlayerChoicesPath, FollowsXdgConfigHomeElseHome) {
  const struct {
    std::optional<std::string> config, home;
    std::string path;
  } cases[] = {
      {"/cfg", "/home/p", "/cfg/orvandel/launcher.ini"},
      {std::nullopt, "/home/p", "/home/p/.config/orvandel/launcher.ini"},
      {"", "/home/p", "/home/p/.config/orvandel/launcher.ini"},
      {"relative/cfg", "/home/p", "/home/p/.config/orvandel/launcher.ini"},  // to be ignored
      {std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const EnvVar config("XDG_CONFIG_HOME", c.config);
    const EnvVar home("HOME", c.home);
    EXPECT_EQ(playerChoicesPath(), c.path) << c.config.value_or("(unset)");
  }
}
}  // namespace
