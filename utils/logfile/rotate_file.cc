// Rotation of log files through the folder of their names.
#include "utils/logfile/rotate_file.h"

#include <cstdio>

#include "utils/core/format.h"
#include "utils/text/date_text.h"

namespace utils {

Error CheckRotateFile(const std::string& path, const platform::Folder& folder) {
  if (!folder.Exists(path)) return Error();
  int failures = 0;
  std::string last_move;
  // Counts down so that each target name is already vacated: path.99 leaves before path.98 takes
  // its name. Counting up would carry path.1 through every number, over the others.
  for (int n = 99; n >= 1; --n) {
    bool missing = false;
    std::string error;
    // A gap in the numbering is normal. Other failures are counted, and the remaining moves still
    // run.
    if (!folder.Rename(Sprintf("%s.%d", path, n), Sprintf("%s.%d", path, n + 1), missing, error) &&
        !missing) {
      ++failures;
      last_move = EscapeControls(error);
    }
  }
  if (failures > 0) {
    std::fputs(
        Sprintf("[%s]CheckRotateFile, errcnt:%d, last err:%v\r\n", NowString(), failures, last_move)
            .c_str(),
        stderr);
  }
  bool missing = false;
  std::string error;
  // Unlike the numbered moves, this one decides the returned error.
  if (!folder.Rename(path, path + ".1", missing, error)) {
    return Errorf("CheckRotateFile Rename: %s\n", EscapeControls(error));
  }
  return Error();
}

}  // namespace utils
