/*
 * Builds the abstract Python module: the bind functions fill it first, the pickling step comes
 * last.
 */
#include "Pickling.hpp"
#include "bindings.hpp"

PYBIND11_MODULE(abstract, m) {
  m.doc() = "Abstract base classes.";
  bind_Model(m);
  bind_Elastic(m);
  bind_Elastoplastic(m);
  bind_InterruptHook(m);
  bind_DomainError(m);
  bind_Log(m);
  pickling::reduce_as_protocol_2(m);
}
