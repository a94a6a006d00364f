// The notice of a finished download, and how a download's file name is
// chosen when the suggested one is taken.
#include "nav/downloads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/app_config.h"
#include "shell/config.h"
#include "shell/download_name.h"
#include "fakes.h"

using namespace veltrana;
using nav::DownloadNotice;

namespace {

// The text each ill-formed byte sequence is expected to become, shared by both notice tables so
// their expectations agree.
const std::string kReplacement = "\xEF\xBF\xBD";

// A failed download gets the failure notice whatever its path. A successful one names the last
// path component, skipping trailing slashes and "." (so "/home/ana/Descargas/./" shows
// "Descargas"). It falls back to the nameless notice when no name remains, as with no path, "",
// "/", "//" or a path ending in "..".
TEST(DownloadNotice, FollowsTheOutcomeAndTheFinalPath) {
  struct Case {
    bool success;
    std::optional<std::string> path;
    DownloadNotice expected;
  };
  const DownloadNotice failed{"No se pudo descargar", "La descarga no terminó. Probá de nuevo en un momento."};
  const DownloadNotice no_name{"Descarga lista", "El archivo quedó en tu carpeta de descargas."};
  auto saved = [](const std::string& name) {
    return DownloadNotice{"Descarga lista", "Guardamos «" + name + "» en tu carpeta de descargas."};
  };
  const std::vector<Case> cases = {
      {true, "/home/ana/Descargas/informe.pdf", saved("informe.pdf")},
      {true, "/home/ana/Descargas/informe (1).pdf", saved("informe (1).pdf")},
      {true, "/home/ana/Descargas/año «2024».pdf", saved("año «2024».pdf")},
      {true, "informe.pdf", saved("informe.pdf")},
      {true, "/home/ana/Descargas/informe.pdf/", saved("informe.pdf")},
      {true, "/home/ana/Descargas/./", saved("Descargas")},
      // Names that are not valid UTF-8 are shown with U+FFFD in their place.
      {true, "/home/ana/caf\xE9 \xFF.txt", saved("caf" + kReplacement + " " + kReplacement + ".txt")},
      {true, std::nullopt, no_name},
      {true, "", no_name},
      {true, "/", no_name},
      {true, "//", no_name},
      {true, "/home/ana/..", no_name},
      {false, "/home/ana/Descargas/informe.pdf", failed},
      {false, std::nullopt, failed},
  };
  for (const auto& c : cases) {
    shell::DownloadFinished finished{.final_path = c.path, .success = c.success};
    // The table rows have no names, so the streamed path and flag are what identify a failing row.
    EXPECT_EQ(nav::download_notice(finished), c.expected) << (c.path ? *c.path : "(none)") << " " << c.success;
  }
}

// A valid prefix cut short counts as one sequence and becomes a single replacement: "\xE2\x82" or
// "\xF0\x9F\x93". A byte that cannot lead or continue a valid sequence at its position is replaced
// on its own, so overlongs, surrogates and values above U+10FFFF give one replacement per byte.
TEST(DownloadNotice, LossyTextReplacesEachIllFormedSequence) {
  struct Case {
    std::string in, out;
  };
  const std::string R = kReplacement;
  const std::vector<Case> cases = {
      {"plain ascii", "plain ascii"},
      {"ñandú €  \xF0\x9F\x93\x84", "ñandú €  \xF0\x9F\x93\x84"},  // 2-, 3- and 4-byte forms kept
      {"\x80", R},                                                 // lone continuation byte
      {"\xC0\xAF", R + R},                                         // overlong "/"
      {"\xED\xA0\x80", R + R + R},                                 // a surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},                         // above U+10FFFF
      {"\xE2\x82", R},                                             // truncated at the end
      {"\xE2\x82"
       "A",
       R + "A"},            // truncated before ASCII
      {"\xF0\x9F\x93", R},  // 3 of 4 bytes: one replacement
      {"a\xFF"
       "b",
       "a" + R + "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(nav::lossy_utf8(c.in), c.out) << c.in;
}

using fakes::RecordingNotifier;

TEST(DownloadNotice, EveryNoticeIsOneSilentNotification) {
  auto notifier = std::make_shared<RecordingNotifier>();
  {
    shell::Runtime runtime(1, 1);
    shell::Services services;
    services.notifier = notifier;
    shell::App app(veltrana::app::app_config(), runtime, {}, services);
    nav::on_download_finished(app, {.final_path = "/tmp/Descargas/informe.pdf", .success = true});
    nav::on_download_finished(app, {.final_path = std::nullopt, .success = false});
    // Notifications go out on the runtime's notification lane: wait for both.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The test checks the count under the notifier's mutex every 5 ms. The 60-second deadline only
    // bounds a hang, and a shortfall is reported by the ASSERT after the scope.
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(notifier->mutex);
        if (notifier->shown.size() >= 2) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ASSERT_EQ(notifier->shown.size(), 2u);
  // The notices are compared as a set because the notification lane gives no order between the
  // two.
  std::set<std::pair<std::string, std::string>> got;
  for (const auto& n : notifier->shown) {
    EXPECT_FALSE(n.default_sound);
    EXPECT_EQ(n.app_name, "Veltrana");
    got.emplace(n.title, n.body);
  }
  EXPECT_TRUE(got.contains({"Descarga lista", "Guardamos «informe.pdf» en tu carpeta de descargas."}));
  EXPECT_TRUE(got.contains({"No se pudo descargar", "La descarga no terminó. Probá de nuevo en un momento."}));
}

// The number goes before the last extension, except that ".tar.gz"-style double endings stay
// whole, in any letter case. A leading dot alone (".bashrc") or a trailing dot ("raro.") is no
// extension, so the number goes at the end. In ".tar.gz" only ".gz" counts.
TEST(DownloadName, ATakenNameGetsTheFirstFreeNumberBeforeItsExtension) {
  struct Case {
    std::string name;
    unsigned n;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"informe.pdf", 1, "informe (1).pdf"},
      {"informe.pdf", 12, "informe (12).pdf"},
      {"LEEME", 1, "LEEME (1)"},
      {".bashrc", 1, ".bashrc (1)"},
      {"datos.tar.gz", 2, "datos (2).tar.gz"},
      {"DATOS.TAR.XZ", 1, "DATOS (1).TAR.XZ"},
      {"foto.de.playa.jpg", 1, "foto.de.playa (1).jpg"},
      {"raro.", 1, "raro. (1)"},
      {".tar.gz", 1, ".tar (1).gz"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::numbered_name(c.name, c.n), c.out);

  // With "informe.pdf", "(1)" and "(2)" taken, free_file_name moves past the plain name and counts
  // up to the first free number, 3. A name that is not taken comes back unchanged.
  std::set<std::string> taken = {"informe.pdf", "informe (1).pdf", "informe (2).pdf"};
  auto is_taken = [&](const std::string& n) { return taken.contains(n); };
  EXPECT_EQ(shell::free_file_name("informe.pdf", is_taken), "informe (3).pdf");
  EXPECT_EQ(shell::free_file_name("otro.pdf", is_taken), "otro.pdf");

  // Any directory part is dropped, "../../etc/passwd" becoming "passwd". When nothing usable
  // remains ("", "..", "dir/", only dots or blanks), the name becomes "descarga". Inner spaces, as
  // in "informe final .pdf", are kept.
  const std::vector<std::pair<std::string, std::string>> suggestions = {
      {"informe.pdf", "informe.pdf"},
      {"../../etc/passwd", "passwd"},
      {"", "descarga"},
      {"..", "descarga"},
      {"dir/", "descarga"},
      // Never a hidden file: leading dots and blanks go, the rest stays.
      {".profile", "profile"},
      {"..bashrc", "bashrc"},
      {" .bashrc", "bashrc"},
      {". \t.config.tar.gz", "config.tar.gz"},
      {"dir/.ssh", "ssh"},
      {"...", "descarga"},
      {" \t", "descarga"},
      {"informe final .pdf", "informe final .pdf"},
  };
  for (const auto& [suggested, saved] : suggestions) EXPECT_EQ(shell::safe_file_name(suggested), saved) << suggested;
}

}  // namespace
