/*
 * Builds the Python extension module abstract_records by running three binding functions and then
 * the pickling helper on m.
 */
#include "Pickling.hpp"
#include "bindings.hpp"

PYBIND11_MODULE(abstract_records, m) {
  m.doc() = "Records shared with the abstract module: integration settings, model derivatives and solve diagnostics.";
  bind_Settings(m);
  bind_Derivatives(m);
  bind_SolveDiagnostics(m);
  pickling::reduce_as_protocol_2(m);
}
