// The shell's interfaces do not see the program.
#include "poller/poller.h"
