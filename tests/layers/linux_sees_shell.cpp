// The Linux backend sees the shell's interfaces.
#include "shell/app.h"
#include "shell/linux/gobject.h"
