// SPDX-License-Identifier: Zlib
// packlib: the packer's library, everything of making a setup but the command line
// (the PE module it uses for Windows loaders is tools/pe/, which knows nothing of setups).
//
//   entry.h     an entry (name, label, size, level, run flag, its bytes' reader) and the store-or-deflate choice
//   parallel.h  zlib streams of pieces deflated apart (libdeflate) and joined, and compressing on several threads
//   writer.h    the layout of stub, marker, header, directory and data; SetupWriter; BuildSetup in memory
//   create.h    making a setup from files: the options, their checks, RunCreate over a CreateHost
//   reading.h   list, verify and extract: a setup read through the loader's own extraction
//   rules.h     the rules of entry names and passwords, in words
//   executable.h what kind of program a loader is
//   elf.h       an ELF file's header and where its own bytes end
//   targets.h   the targets a setup is made for, and their loaders' file names
//   errors.h    Failure and UsageError, the two ways an operation fails; RequireFile
#pragma once

#include "create.h"
#include "entry.h"
#include "errors.h"
#include "executable.h"
#include "parallel.h"
#include "reading.h"
#include "rules.h"
#include "targets.h"
#include "writer.h"
