// Function names for code addresses of the program itself, from the symbol table (.symtab) of the
// program's file: what names frames where the dynamic loader knows no symbol, as in a static
// program, which has no dynamic symbol table. Nothing is read until the first lookup; start-up
// costs nothing. POSIX ELF programs only (not a public header).
#ifndef PLATFORM_PROGRAM_SYMBOLS_H_
#define PLATFORM_PROGRAM_SYMBOLS_H_

#include <cstdint>

namespace platform::detail {

// Where a code address of the program's own image lies.
struct ProgramPlace {
  const char* file = nullptr;    // the program's path; null when `pc` is not the program's
  uintptr_t file_offset = 0;     // the address as the file gives it (what addr2line reads)
  const char* symbol = nullptr;  // the function's name as the symbol table has it (mangled)
  uintptr_t symbol_offset = 0;   // from the function's start
};

// Looks `pc` up. `folder` is a descriptor of the working folder at start-up (or AT_FDCWD): a
// relative program path is taken from there when /proc is not mounted. The first lookup opens the
// program's file, checks that its ELF header is the running program's, and maps its symbol and
// string tables (kept for the life of the process); when that fails, `symbol` stays null and
// `file` and `file_offset` are still set. Only async-signal-safe calls (fault handlers use it);
// safe from any number of threads at once.
ProgramPlace ProgramPlaceOf(const void* pc, int folder);

}  // namespace platform::detail

#endif  // PLATFORM_PROGRAM_SYMBOLS_H_
