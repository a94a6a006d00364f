// The Linux backend does not see the program.
#include "nav/policy.h"
