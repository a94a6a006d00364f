// The program sees the shell's interfaces and the common helpers.
#include "common/text.h"
#include "shell/app.h"
