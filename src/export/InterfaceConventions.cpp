#include "InterfaceConventions.hpp"

#include "LibraryConventions.hpp"

// One table for both directions: the UDSM order of the export is the one the loading of
// foreign libraries reads (a swap of yz and xz, its own inverse), and both flip the sign.
static_assert([] {
  for (int i = 0; i < 6; ++i) {
    if (InterfaceConventions::udsm.model_index[i] != library_conventions::udsm_index[i]) return false;
    if (InterfaceConventions::umat_3d.model_index[i] != i) return false;
  }
  return true;
}(), "the export's UMAT and UDSM orders must be those of library_conventions");

Vector6d InterfaceConventions::to_model(const Layout& layout, const double* host) {
  Vector6d model = Vector6d::Zero();
  for (int i = 0; i < layout.ntens; ++i) model(layout.model_index[i]) = sign * host[i];
  return model;
}

void InterfaceConventions::to_host(const Layout& layout, const Vector6d& model, double* host) {
  for (int i = 0; i < layout.ntens; ++i) host[i] = sign * model(layout.model_index[i]);
}

void InterfaceConventions::tangent_to_host(const Layout& layout, const Matrix6d& model, double* host) {
  // (sign P) D (sign P)^T with P the permutation: the two signs cancel.
  const int n = layout.ntens;
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) host[i + n * j] = model(layout.model_index[i], layout.model_index[j]);
  }
}
