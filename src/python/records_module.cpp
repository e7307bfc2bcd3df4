#include "bindings.hpp"

PYBIND11_MODULE(abstract_records, m) {
  m.doc() = "Records shared with the abstract module: integration settings and model derivatives.";
  bind_Settings(m);
  bind_Derivatives(m);
}
