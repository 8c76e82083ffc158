// The project's start and shutdown routines and the application logger's slot.
#ifndef PRJCONF_PRJ_CONF_H_
#define PRJCONF_PRJ_CONF_H_

#include "utils/log/logger.h"

namespace PrjConf {

// The application logger; empty until StartProjWithoutFataLog, closed by DeferProj.
utils::LoggerSlot& AppLogger();

// Initialises the support library's modules, each after the modules it uses, before the entry
// routine's own steps.
void InitModules();

// AppLogger = the application logger made from log.xml (or the console default).
void StartProjWithoutFataLog();

// The shutdown step: closes AppLogger when it holds a logger, which writes every record queued
// before and closes its writers. Never raises: a part that fails (a close that cannot get memory)
// is reported in one line "DeferProj: Error: ..." on standard error and the rest goes on.
void DeferProj() noexcept;

// Runs DeferProj when it goes out of scope, on every way out of the entry routine.
class DeferProjGuard {
 public:
  DeferProjGuard() = default;
  DeferProjGuard(const DeferProjGuard&) = delete;
  DeferProjGuard& operator=(const DeferProjGuard&) = delete;
  ~DeferProjGuard() { DeferProj(); }
};

}  // namespace PrjConf

#endif  // PRJCONF_PRJ_CONF_H_
