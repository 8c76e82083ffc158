// Test hooks of the confined folder (folder.h): for tests only, no part of its interface.
#ifndef PLATFORM_FOLDER_TEST_HOOKS_H_
#define PLATFORM_FOLDER_TEST_HOOKS_H_

namespace platform {

struct FolderTestHooks {
  // Makes confined folders resolve element by element even where openat2 exists.
  static void ForceElementWalk(bool on);
};

}  // namespace platform

#endif  // PLATFORM_FOLDER_TEST_HOOKS_H_
