#pragma once
#include "v2uvad/low/low.h"
