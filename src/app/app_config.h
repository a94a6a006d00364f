#pragma once
// The program's compiled-in configuration, handed to the shell's builder.
#include "shell/config.h"

namespace veltrana::app {

const shell::AppConfig& app_config();

}  // namespace veltrana::app
