// The plug-in base's process-wide state and its start-up.
#ifndef PLG_PLGBASE_PLG_INIT_H_
#define PLG_PLGBASE_PLG_INIT_H_

#include <memory>
#include <string>

#include "utils/registry/obj_group.h"
#include "utils/registry/subscribe_center.h"
#include "utils/sync/sync_cycle_list.h"

namespace plgbase {

// Made once, in this order, by the first call of plgBaseState (InitPlgBase); never destroyed.
struct PlgBaseState {
  std::shared_ptr<utils::GSyncMapGroup> plugGroup;   // the object group "plugs"
  std::shared_ptr<utils::SubscribeCenter> center;    // DispMode 1, pool never started
  std::unique_ptr<utils::SyncCycleList> cycleList;   // max_size 1024
  std::string executeFileName;                       // GetExecuteFileName
  std::string executeFileDirectory;                  // GetExecuteFileDirectory
  std::unique_ptr<utils::SyncCycleList> cycleList2;  // set to max_size 1024
};

const PlgBaseState& plgBaseState();

// The last element of the program path given as the first command-line word.
std::string GetExecuteFileName();

// The package's start-up, called once after the utils registry's start-up and after the other
// modules: makes the state above, then registers "plg.fileloader" with CreatePlgFileLoaderFunc.
void InitPlgBase();

}  // namespace plgbase

#endif  // PLG_PLGBASE_PLG_INIT_H_
