// The user's request to stop (SIGINT, SIGTERM; Ctrl-C, Ctrl-Break on Windows) as a flag that
// long reads poll, so that a program can finish its report instead of dying.
#ifndef PLATFORM_INTERRUPT_H_
#define PLATFORM_INTERRUPT_H_

namespace platform {

// From now on the first interrupt only sets the flag; a second one ends the process as usual.
// Signals the process inherited as ignored stay ignored.
void CatchInterrupts();

// True once an interrupt arrived after CatchInterrupts.
bool Interrupted();

}  // namespace platform

#endif  // PLATFORM_INTERRUPT_H_
