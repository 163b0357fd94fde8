// SPDX-License-Identifier: Zlib
// packlib: the packer's library, everything of making a setup but the command line
// (the PE module it uses for Windows loaders is tools/pe/, which knows nothing of setups).
//
// Its files, by job (each .h with the .cpp of the same name, where one is said):
//   entry.h/.cpp       an entry (name, label, size, level, run flag, its bytes' reader) and the store-or-deflate choice
//   deflate/           zlib streams of pieces deflated apart (libdeflate) and joined, compressed on
//                      several threads: its own files listed in deflate/deflate.h
//   writer.h/.cpp      the layout of stub, marker, header, directory and data; SetupWriter; BuildSetup in memory
//   create.h/.cpp      making a setup from files: the options, RunCreate over a CreateHost
//   request.h/.cpp     the one check of a create request: its refusals and warnings, one table of their words
//   reading.h          list, verify and extract: a setup read through the loader's own extraction; each in a file:
//     list.cpp         list: the header and the records, as text or JSON, and the damage they show
//     verify.cpp       verify: the extraction into a sink that keeps nothing, and the checks beyond the loader
//     extract.cpp      extract: the extraction into a folder
//     opening.h/.cpp   what the three share: opening a setup, where its parts lie
//   names.h/.cpp       entry names as the loader takes them: lengths, folding of A-Z, separators
//   messages.h/.cpp    the messages more than one place says: the loader's limits, an entry, a stop
//   startable.h/.cpp   whether the loader can start an entry marked to run
//   executable.h/.cpp  what kind of program a loader is
//   elf.h/.cpp         an ELF file's header and where its own bytes end
//   stubid.h/.cpp      the loader's identity as released (its sha256, signature removed), which of the
//                      shipped loaders it is, and its PE checksum
//   sha256.h/.cpp      SHA-256, for stubid
//   targets.h/.cpp     the one table of targets: system, processor, machine, loader names and places, preset
//   errors.h/.cpp      Failure and UsageError, the two ways an operation fails; RequireFile
#pragma once

#include "create.h"
#include "deflate/deflate.h"
#include "entry.h"
#include "errors.h"
#include "executable.h"
#include "reading.h"
#include "request.h"
#include "messages.h"
#include "names.h"
#include "startable.h"
#include "stubid.h"
#include "targets.h"
#include "writer.h"
