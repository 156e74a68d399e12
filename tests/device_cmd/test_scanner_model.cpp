// The simulated scanner on its own: descriptors and inquiry from the
// profile, the page function, the wire phases.
#include <gtest/gtest.h>

#include "sim/ScannerModel.h"
