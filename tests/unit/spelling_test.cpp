// Which dictionaries the spelling checker gets, from the locale and what is
// installed.
#include <gtest/gtest.h>

#include "shell/spelling.h"

namespace {

using List = std::vector<std::string>;

TEST(Spelling, LanguagesFromTheLocaleWithTheirFallbacks) {
  // What Debian's hunspell-es and hunspell-en-us install: regions only.
  const List debian{"en_US", "es_AR", "es_ES", "es_MX", "es_UY"};
  struct Case {
    List locale;  // as GLib lists the locale's names
    List available;
    List expected;
  } cases[] = {
      {{"es_AR.UTF-8", "es_AR", "es.UTF-8", "es", "C"}, debian, {"es_AR"}},
      {{"es_MX.UTF-8", "es_MX", "es.UTF-8", "es", "C"}, debian, {"es_MX"}},
      {{"es_ES@euro", "es_ES", "es", "C"}, debian, {"es_ES"}},
      // The region's dictionary is missing: another Spanish one.
      {{"es_GQ.UTF-8", "es_GQ", "es", "C"}, debian, {"es_AR"}},
      {{"es_CL", "es", "C"}, {"es_UY", "es_ES"}, {"es_ES"}},
      {{"es_CL", "es", "C"}, {"es_UY", "es_PE"}, {"es_PE"}},
      {{"es_CL", "es", "C"}, {"es", "es_AR"}, {"es"}},
      // No Spanish dictionary at all: English.
      {{"es_AR.UTF-8", "es_AR", "es", "C"}, {"en_GB", "en_US", "de_DE"}, {"en_US"}},
      {{"es_AR", "es", "C"}, {"en_AU", "en_GB"}, {"en_GB"}},
      // Other languages of the user: each its own, in order.
      {{"en_US.UTF-8", "en_US", "en", "C"}, debian, {"en_US"}},
      {{"pt_BR", "pt", "es_AR", "es", "en", "C"}, {"en_US", "es_AR", "pt_BR"}, {"pt_BR", "es_AR", "en_US"}},
      {{"pt-BR", "C"}, {"pt_BR"}, {"pt_BR"}},
      // A language without a dictionary: Spanish, then English.
      {{"de_DE.UTF-8", "de_DE", "de", "C"}, debian, {"es_AR"}},
      {{"de_DE", "de", "C"}, {"en_US"}, {"en_US"}},
      {{"C.UTF-8", "C"}, debian, {"es_AR"}},
      {{"C"}, {"fr_FR"}, {}},
      {{"es_AR", "es", "C"}, {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(veltrana::shell::spelling_languages(c.locale, c.available), c.expected)
        << c.locale.front() << " with " << c.available.size() << " dictionaries";
  }
}

}  // namespace
