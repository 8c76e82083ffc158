/*
 * Makes loaders for the creator factory; args must be known to be non-empty before its first value
 * is read.
 */
#include "plg/plgbase/plg_file_loader.h"

#include <memory>

namespace plgbase {

utils::Result<utils::Any> CreatePlgFileLoaderFunc(std::span<const utils::Any> args) {
  auto loader = std::make_shared<PlgFileLoader>();
  if (!args.empty() && args[0].kind() == utils::Any::Kind::kText) loader->PlugId = args[0].AsText();
  loader->CheckDNA();
  return {utils::Any(loader), utils::Error()};
}

}  // namespace plgbase
