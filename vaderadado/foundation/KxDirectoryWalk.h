#pragma once
// Paths and the directory walk of the driver-side foundation.

#include "vaderadado/foundation/KxDrvResult.h"
#include "vaderadado/foundation/KxFileSystem.h"
#include "vaderadado/foundation/KxStringEx.h"

namespace kxdrv {

// directory + "\" + name; no "\" is added after a directory ending in "\" or the character 0x7F,
// and the empty directory gives "\" + name.
KxStringEx joinPath(const KxStringEx& directory, const KxStringEx& name);

// Returns false to stop the walk.
using KxDirectoryVisitor = bool (*)(const KxStringEx& directory, const KxStringEx& name, bool isDirectory,
                                    void* context);

// Visits the entries of a folder, skipping names made only of dots and hidden or system entries.
// With recurse, a sub-folder is walked right after the visitor accepted it. A visitor's false
// gives KX_E_WALK_STOPPED; a failure to list a folder its 0x80006xxx code.
KxResult walkDirectory(KxFileSystem* fileSystem, const KxStringEx& directory, bool recurse,
                       KxDirectoryVisitor visitor, void* context);

} // namespace kxdrv
