#include "InterfaceConventions.hpp"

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
