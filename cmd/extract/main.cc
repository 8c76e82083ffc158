#include <iostream>

#include "cmd/extract/entry.h"
#include "platform/folder.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  // Before anything opens a file: a closed standard descriptor would be reused by a log file.
  platform::OpenClosedStandardDescriptors();
  platform::KeepCommandLine(argc, argv);
  return extract::EntryRoutine(std::cout);
}
