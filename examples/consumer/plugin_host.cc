// Loads the plug-in (linked, so the system's loader maps it) and lets it log one line:
//   plugin_host TEXT
extern "C" void PluginLog(const char* text);

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  PluginLog(argv[1]);
  return 0;
}
