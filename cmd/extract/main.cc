#include <iostream>

#include "cmd/extract/entry.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  platform::KeepCommandLine(argc, argv);
  return extract::EntryRoutine(std::cout);
}
