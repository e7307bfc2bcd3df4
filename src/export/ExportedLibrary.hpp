#pragma once
// What an exported library holds: its name and version, the models in it and a description
// of all of it (JSON) for the host's user and for `abstract-export info`. The source written
// at export defines exported_library().

#include <vector>

#include "ExportedMaterial.hpp"

struct ExportedLibrary {
  const char* name;
  const char* version;  // of the library (the export's own, or the package's)
  const char* abstract_version;  // of the code that integrates the models
  // How the UMAT reads a 3D host's six components: "abaqus" (11, 22, 33, 12, 13, 23) or
  // "kratos" (xx, yy, zz, xy, yz, xz, the order Kratos hands a UMAT).
  const char* umat_order;
  const char* info;  // JSON: name, version, interfaces, models with parameters, state and settings
  std::vector<ExportedMaterial> materials;
};

const ExportedLibrary& exported_library();
