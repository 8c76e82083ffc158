// PlgFileLoader, the plug-in type registered as "plg.fileloader".
#ifndef PLG_PLGBASE_PLG_FILE_LOADER_H_
#define PLG_PLGBASE_PLG_FILE_LOADER_H_

#include <span>

#include "plg/plgbase/plg_base.h"
#include "utils/core/any.h"
#include "utils/core/error.h"
#include "utils/core/result.h"

namespace plgbase {

// A plug-in that is its PlgBase and nothing else.
class PlgFileLoader : public PlgBase {};

// The creator of "plg.fileloader": a new loader whose PlugId is the first value when that is a
// text (other values are ignored) and whose PlugDNA is the next serial number. Never fails.
utils::Result<utils::Any> CreatePlgFileLoaderFunc(std::span<const utils::Any> args);

}  // namespace plgbase

#endif  // PLG_PLGBASE_PLG_FILE_LOADER_H_
