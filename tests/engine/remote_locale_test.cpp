// The locale sent to a new shell as LANG.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/session/remote_locale.h"

namespace pelko::session {
namespace {

TEST(RemoteLang, KeepsALocalUtf8LocaleElseCUtf8) {
  struct Case {
    std::optional<std::string> local;
    std::string sent;
  } cases[] = {
      {"zh_CN.UTF-8", "zh_CN.UTF-8"},
      {"en_US.utf8", "en_US.utf8"},
      {"C.UTF-8", "C.UTF-8"},
      {"de_DE.UTF-8@euro", "de_DE.UTF-8@euro"},
      {"POSIX", "C.UTF-8"},
      {"C", "C.UTF-8"},
      {"zh_CN.GB18030", "C.UTF-8"},
      {"en_US.UTF-16", "C.UTF-8"},
      {"UTF-8", "C.UTF-8"},  // no codeset part: not a locale name
      {"", "C.UTF-8"},
      {std::nullopt, "C.UTF-8"},
      {"en_US.UTF-8\nX=1", "C.UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.local.value_or("(unset)"));
    EXPECT_EQ(remote_lang(c.local ? c.local->c_str() : nullptr), c.sent);
  }
}

}  // namespace
}  // namespace pelko::session
