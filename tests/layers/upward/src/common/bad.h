// An upward include: the lowest layer reaching for the coding loops.
#pragma once

#include "codec/model.h"
