#pragma once
// Planted: the base library reaches into the core.
#include "v2uvad/low/low.h"
