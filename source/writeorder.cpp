#include "writeorder.h"

CommitPointHandler g_commitPointHandler = nullptr;
