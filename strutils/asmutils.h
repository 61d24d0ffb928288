// ASMUTILS: the module through which clients start the machine-level routines of ASMUTASM.
#pragma once

#include <cstdint>

// Module start-up (interface version 1): starts SYSENV and SYSCTL.
void AsmUtilsStart(uint16_t version);
