#pragma once
// The conventions of the hosts' user-material interfaces against ours, in one place: which of
// our Voigt components (xx, yy, zz, xy, xz, yz; engineering shear strains; compression
// positive) each host component holds, and the conversions at the boundary. The exported
// libraries convert with it; the loading of the hosts' libraries (LibraryConventions.hpp)
// converts the other way with the same table, which the source checks at compile time.

#include <array>

#include "Types.hpp"

class InterfaceConventions {
 public:
  // A host's layout of stresses and strains: ntens components, component i of the host being
  // our component model_index[i].
  struct Layout {
    const char* name;
    int ntens;
    std::array<int, 6> model_index;
  };

  // 11, 22, 33, 12, 13, 23: our own order.
  static constexpr Layout umat_3d{"umat_3d", 6, {0, 1, 2, 3, 4, 5}};
  // 11, 22, 33, 12 (plane strain and axisymmetry: NDI 3, NSHR 1); 13 and 23 are zero.
  static constexpr Layout umat_plane_strain{"umat_plane_strain", 4, {0, 1, 2, 3, 4, 5}};
  // xx, yy, zz, xy, yz, xz: the order Kratos hands a UMAT in 3D.
  static constexpr Layout umat_3d_kratos{"umat_3d_kratos", 6, {0, 1, 2, 3, 5, 4}};
  // xx, yy, zz, xy, yz, zx: the UDSM's order, in every dimension.
  static constexpr Layout udsm{"udsm", 6, {0, 1, 2, 3, 5, 4}};

  // Hosts count tension positive, our models compression positive: every stress and strain
  // changes sign at the boundary; a tangent d(sigma)/d(eps) keeps its sign (both flip).
  static constexpr double sign = -1.0;
  // Both sides carry engineering shear strains (gamma = 2 eps) and tensor shear stresses:
  // no factor on the shear entries.
  static constexpr double shear_strain_factor = 1.0;

  // Defined here, inline: every call of a host passes through them.

  // A host vector (stress or strain) as ours; the components the host does not carry are zero.
  static Vector6d to_model(const Layout& layout, const double* host) {
    Vector6d model = Vector6d::Zero();
    for (int i = 0; i < layout.ntens; ++i) model(layout.model_index[i]) = sign * host[i];
    return model;
  }
  // Our vector as the host's ntens components.
  static void to_host(const Layout& layout, const Vector6d& model, double* host) {
    for (int i = 0; i < layout.ntens; ++i) host[i] = sign * model(layout.model_index[i]);
  }
  // Our tangent (d sigma / d eps, 6 x 6) as the host's ntens x ntens matrix, column-major with
  // leading dimension ntens (UMAT's DDSDDE; the UDSM's D(6,6)).
  static void tangent_to_host(const Layout& layout, const Matrix6d& model, double* host) {
    // (sign P) D (sign P)^T with P the permutation: the two signs cancel.
    const int n = layout.ntens;
    for (int j = 0; j < n; ++j) {
      for (int i = 0; i < n; ++i) host[i + n * j] = model(layout.model_index[i], layout.model_index[j]);
    }
  }
};
