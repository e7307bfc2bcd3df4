#include "InterfaceConventions.hpp"

#include "LibraryConventions.hpp"

// One table for both directions: the UDSM order of the export is the one the loading of
// foreign libraries reads (a swap of yz and xz, its own inverse), and both flip the sign.
static_assert(
    [] {
      for (int i = 0; i < 6; ++i) {
        if (InterfaceConventions::udsm.model_index[i] != library_conventions::udsm_index[i]) return false;
        if (InterfaceConventions::umat_3d.model_index[i] != i) return false;
      }
      return true;
    }(),
    "the export's UMAT and UDSM orders must be those of library_conventions");
