/*
 * Builds the Python extension module abstract_models: it imports two other modules, runs the
 * binding functions on m and then hands m to the pickling helper.
 */
#include "Pickling.hpp"
#include "models_bindings.hpp"

PYBIND11_MODULE(abstract_models, m) {
  m.doc() =
      "Reference elastoplastic models written in C++ and the native drivers: strain paths, batches of material "
      "points, mixed-control element tests.";
  // The models derive from abstract.Elastoplastic, which must be registered first.
  py::module_::import("abstract");
  py::module_::import("abstract_records");
  bind_ModifiedCamClay(m);
  bind_VonMises(m);
  bind_PathDriver(m);
  bind_CompiledModel(m);
  bind_LibraryModel(m);
  bind_BatchDriver(m);
  bind_MaterialPointBatch(m);
  bind_ElementTest(m);
  // Comes last, once the binding functions above have run on m.
  pickling::reduce_as_protocol_2(m);
}
