// The program does not see the Linux backend.
#include "shell/linux/gobject.h"
