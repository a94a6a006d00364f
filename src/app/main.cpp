// Entry point: reads the command line once, makes the program's parts,
// registers its facilities and handlers with the desktop shell in order, builds the
// application from the compiled-in configuration and runs the event loop.
#include <string>
#include <vector>

#include "app/program.h"
#include "app/startup.h"
#include "app/tray.h"
#include "shell/builder.h"
#include "app/app_config.h"
#include "shell/config.h"
#include "shell/system.h"

int main(int argc, char** argv) {
  using namespace veltrana;
  // Arguments that are not valid text can never equal "--autostart"; they
  // are compared as bytes and otherwise ignored.
  const std::vector<std::string> args(argv, argv + argc);
  const bool autostart = app::has_autostart_flag(args);

  // Lives until the process ends: run() never returns.
  app::Program program;
  shell::Builder builder;
  builder.single_instance([](shell::App& a, std::vector<std::string>, std::string) { app::show_main_window(a); })
      .opener()
      .autostart({std::string(app::kAutostartArg)})
      .window_state(app::window_state_flags(autostart))
      // The player's constructor starts the audio thread as the application
      // is built, with the desktop's audio.
      .on_built([&program](shell::App& a) { program.sound = std::make_shared<sound::SoundPlayer>(a.services().audio); })
      .commands(commands::command_table(program.command_parts()))
      .on_window_event([&program](shell::App& a, shell::Window& w, shell::WindowEvent& e) {
        app::handle_close_request(a, program.tray, w, e);
      })
      .setup([&program, autostart](shell::App& a) {
        return app::start_program(a, program.poller, program.tray, autostart);
      })
      .on_activate([](shell::App& a) { app::show_main_window(a); })
      // The desktop's "Quit" where no panel shows the tray menu.
      .action(std::string(app::kMenuQuit), [](shell::App& a) { app::on_tray_menu(a, app::kMenuQuit); });

  if (auto built = builder.build(app::app_config(), argc, argv); !built) {
    shell::sys::log_line("no se pudo iniciar " + app::app_config().identity.product_name + ": " + built.error());
    return 1;
  }
  builder.run();
}
