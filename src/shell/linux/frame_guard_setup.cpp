#include "shell/linux/frame_guard_setup.h"

#include <filesystem>
#include <string>

#include "shell/linux/frame_guard/protocol.h"
#include "shell/system.h"

namespace veltrana::shell::linux_backend {
namespace {

namespace guard = frame_guard;

// Where the module lies and the rules it applies.
struct GuardSetup {
  std::string dir;
  NavRules rules;
};

void on_initialize_web_extensions(WebKitWebContext* context, gpointer data) {
  const auto* setup = static_cast<const GuardSetup*>(data);
  webkit_web_context_set_web_extensions_directory(context, setup->dir.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(context, guard::encode_init_data(setup->rules));
}

}  // namespace

void load_frame_guard(WebKitWebContext* context, const NavRules& rules) {
  static constexpr char kKey[] = "veltrana-frame-guard";
  if (g_object_get_data(G_OBJECT(context), kKey)) return;
  auto exe = sys::executable_path();
  if (!exe) {
    // Without its module the guard cannot keep other sites' frames out of
    // the window: say so rather than run unguarded without a word.
    sys::log_line("[enlaces] no se encontró la ruta del programa: el módulo " + std::string(guard::kModuleFile) +
                  " no se carga");
    return;
  }
  std::filesystem::path dir = exe->parent_path().parent_path() / guard::kModuleDir;
  std::error_code ec;
  if (!std::filesystem::exists(dir / guard::kModuleFile, ec)) {
    sys::log_line("[enlaces] falta el módulo " + (dir / guard::kModuleFile).string());
    return;
  }
  auto* kept = new GuardSetup{dir.string(), rules};
  g_object_set_data_full(G_OBJECT(context), kKey, kept, [](gpointer p) { delete static_cast<GuardSetup*>(p); });
  g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(on_initialize_web_extensions), kept);
}

bool stopped_by_frame_guard(const char* uri) { return g_strcmp0(uri, guard::kStoppedUri) == 0; }

}  // namespace veltrana::shell::linux_backend
