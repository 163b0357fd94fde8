// SPDX-License-Identifier: Zlib
// The PE module: reading, changing and writing Windows programs (PE32 and PE32+) and their resources.
#pragma once

#include "brand.h"
#include "headers.h"
#include "icons.h"
#include "image.h"
#include "imports.h"
#include "manifest.h"
#include "resources.h"
#include "version.h"
