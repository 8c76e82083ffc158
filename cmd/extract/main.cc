#include <iostream>
#include <string>
#include <vector>

#include "cmd/extract/extract_job.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  extract::RunExtract(args, std::cout);
  std::cout.flush();
  return 0;
}
