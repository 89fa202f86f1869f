// A downward include, allowed.
#pragma once

#include "common/bad.h"
