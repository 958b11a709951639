#pragma once
// Planted: the lower module reaches up.
#include "v2uvad/high/high.h"
