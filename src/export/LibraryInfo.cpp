// What an exported library says about itself, read without a host: its name, version and a
// JSON description of the models, parameters and settings it holds.

#include "ExportedLibrary.hpp"

extern "C" __attribute__((visibility("default"))) const char* abstract_export_info() { return exported_library().info; }
extern "C" __attribute__((visibility("default"))) const char* abstract_export_version() {
  return exported_library().version;
}
