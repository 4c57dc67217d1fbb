#pragma once
// The file-type table now lives with the engine.
#include "engine/file_types.h"
