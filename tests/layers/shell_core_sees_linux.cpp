// The shell's interfaces do not see the Linux backend.
#include "shell/linux/web_window.h"
