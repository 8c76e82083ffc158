/*
 * Builds the process-wide plug-in state on the first call of plgBaseState and returns the same
 * object from then on. makeState fills the fields and registers the loader's creator last;
 * InitPlgBase merely makes that first call happen at start-up.
 */
#include "plg/plgbase/plg_init.h"

#include <vector>

#include "platform/platform.h"
#include "plg/plgbase/plg_file_loader.h"
#include "utils/fs/file_helpers.h"
#include "utils/fs/paths.h"
#include "utils/registry/create_factory.h"

namespace plgbase {
namespace {

PlgBaseState* makeState() {
  auto* state = new PlgBaseState();
  state->plugGroup = utils::CheckGetObjGroup("plugs");
  state->center = utils::NewSubscribeCenter();
  state->center->ConfigDispMode(1);
  state->cycleList = utils::NewSyncCycleList();
  state->executeFileName = GetExecuteFileName();
  state->executeFileDirectory = utils::GetExecuteFileDirectory().value;
  state->cycleList2 = utils::NewSyncCycleList();
  state->cycleList2->ConfigMaxSize(1024);
  // The error (a second registration) is not looked at.
  (void)utils::RegisterCreate("plg.fileloader", CreatePlgFileLoaderFunc);
  return state;
}

}  // namespace

const PlgBaseState& plgBaseState() {
  // Initialised once even when several threads arrive together; never deleted, so code running at
  // process exit can still read it.
  static const PlgBaseState* const state = makeState();
  return *state;
}

std::string GetExecuteFileName() {
  std::vector<std::string> args = platform::CommandLine();
  return utils::PathBase(args.empty() ? std::string() : args[0]);
}

void InitPlgBase() { plgBaseState(); }

}  // namespace plgbase
