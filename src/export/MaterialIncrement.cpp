#include "MaterialIncrement.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "ExportedLibrary.hpp"
#include "Log.hpp"
#include "MaterialPointBatch.hpp"
#include "Voigt.hpp"

namespace {

// A thread's own model of one material, with the parameters it was built from and a batch of
// that one point (its solve and tangent, serial: no threads of its own).
struct Slot {
  std::unique_ptr<Elastoplastic> model;
  std::vector<double> parameters;
  std::unique_ptr<MaterialPointBatch> batch;
  std::vector<double> state;  // the integrated state, before it is known to be good
  std::vector<int> active;    // the perturbed components of the tangent
};

thread_local std::vector<Slot> slots;

// Building a model sets up the library's log the first time: one thread at a time.
std::mutex construction;

// The log is set up by the first model built; a failure before any model exists (parameters
// missing) would go unreported. With ABSTRACT_EXPORT_LOG set, the first call builds a model of
// the parameters at export once, for the log alone.
std::once_flag log_ready;

}  // namespace

void MaterialIncrement::open_log(std::size_t index) {
  const ExportedMaterial& material = exported_library().materials.at(index);
  std::call_once(log_ready, [&] {
    const std::string severity = MaterialIncrement::log_severity();
    if (severity == "none") return;
    std::lock_guard<std::mutex> lock(construction);
    try {
      std::unique_ptr<Elastoplastic>(material.make(material.parameters, material.initial_state, severity));
    } catch (...) {
      // The parameters at export were valid when exported; nothing to report here.
    }
  });
}

namespace {

std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const MaterialPointBatch::PointFailure& failure) {
    return describe(failure.error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an unknown exception";
  }
}

// The parameters a call uses: the host's when the material reads them, else those of the export.
const double* chosen_parameters(const ExportedMaterial& material, const double* host, int n_host,
                                std::string& error) {
  if (!material.parameters_from_host) return material.parameters;
  if (host == nullptr || n_host < material.n_parameters) {
    error = std::string(material.name) + " reads its " + std::to_string(material.n_parameters) +
            " parameters from the host (PROPS, in the order of the library's info); the host passed " +
            std::to_string(host == nullptr ? 0 : n_host) + ".";
    return nullptr;
  }
  return host;
}

// The thread's slot of material `index`, built or rebuilt for these parameters.
Slot& slot_for(std::size_t index, const ExportedMaterial& material, const double* parameters) {
  if (slots.size() <= index) slots.resize(index + 1);
  Slot& slot = slots[index];
  const bool same = slot.model && std::equal(slot.parameters.begin(), slot.parameters.end(), parameters);
  if (same) return slot;
  slot.batch.reset();
  slot.model.reset();
  {
    std::lock_guard<std::mutex> lock(construction);
    slot.model.reset(material.make(parameters, material.initial_state, MaterialIncrement::log_severity()));
  }
  slot.model->set_settings(material.settings);
  slot.parameters.assign(parameters, parameters + material.n_parameters);
  slot.state.assign(static_cast<std::size_t>(material.n_state), 0.0);
  slot.active.clear();
  slot.batch = std::make_unique<MaterialPointBatch>(std::vector<Elastoplastic*>{slot.model.get()}, material.n_state,
                                                    false, 1);
  return slot;
}

MaterialPointBatch::Tangent tangent_kind(const char* name) {
  if (std::strcmp(name, "continuum") == 0) return MaterialPointBatch::Tangent::continuum;
  if (std::strcmp(name, "elastic") == 0) return MaterialPointBatch::Tangent::elastic;
  return MaterialPointBatch::Tangent::consistent;
}

}  // namespace

double* MaterialIncrement::state_scratch(int m) {
  thread_local std::vector<double> scratch;
  if (static_cast<int>(scratch.size()) < m) scratch.resize(static_cast<std::size_t>(m));
  return scratch.data();
}

std::string MaterialIncrement::log_severity() {
  const char* value = std::getenv("ABSTRACT_EXPORT_LOG");
  return value != nullptr && *value != '\0' ? std::string(value) : std::string("none");
}

MaterialIncrement::Outcome MaterialIncrement::integrate(std::size_t index, const double* host_parameters, int n_host,
                                                        const Vector6d& sigma_old, const double* state_old,
                                                        const Vector6d& d_eps, int n_active, Vector6d& sigma_new,
                                                        double* state_new, Matrix6d* tangent) {
  Outcome outcome;
  const ExportedMaterial& material = exported_library().materials.at(index);
  const int m = material.n_state;
  sigma_new = sigma_old;
  std::copy(state_old, state_old + m, state_new);
  open_log(index);
  const double* parameters = chosen_parameters(material, host_parameters, n_host, outcome.message);
  if (parameters == nullptr) {
    outcome.ok = false;
    LOG(error, "MaterialIncrement::integrate") << outcome.message;
    return outcome;
  }
  try {
    Slot& slot = slot_for(index, material, parameters);
    // The batch's row-major arrays of one point.
    std::uint8_t plastic = 0, was_yielding = 0;
    std::int32_t path[3];
    double D_e[36], result[36];
    const Vector6d zero = Vector6d::Zero();
    Vector6d sigma;
    std::vector<double>& state = slot.state;
    slot.batch->solve_now(0, sigma_old.data(), state_old, d_eps.data(), sigma.data(), state.data(), &plastic, D_e,
                          path);
    const MaterialPointBatch::Tangent kind = tangent_kind(material.tangent);
    // The model's own exact tangent of the update (the implicit solver) is the consistent one,
    // elastic increments included.
    const bool exact = kind == MaterialPointBatch::Tangent::consistent && slot.model->tangent_available;
    if (tangent != nullptr && (kind == MaterialPointBatch::Tangent::elastic || (plastic == 0 && !exact))) {
      // What the batch's tangent gives here (no increment from a yielding start is ever
      // repeated: was_yielding is 0), without a second pass over the point.
      *tangent = Eigen::Map<const Eigen::Matrix<double, 6, 6, Eigen::RowMajor>>(D_e);
    } else if (tangent != nullptr) {
      if (static_cast<int>(slot.active.size()) != n_active) {
        slot.active.clear();
        for (int j = 0; j < n_active; ++j) slot.active.push_back(j);
      }
      slot.batch->tangent(kind, material.perturbation, slot.active, sigma_old.data(), state_old,
                          d_eps.data(), sigma.data(), state.data(), &plastic, D_e, path, &was_yielding, zero.data(),
                          result);
      *tangent = Eigen::Map<const Eigen::Matrix<double, 6, 6, Eigen::RowMajor>>(result);
    }
    sigma_new = sigma;
    std::copy(state.begin(), state.end(), state_new);
    outcome.plastic = plastic != 0;
  } catch (...) {
    sigma_new = sigma_old;
    std::copy(state_old, state_old + m, state_new);
    outcome.ok = false;
    outcome.message = describe(std::current_exception());
    LOG(error, "MaterialIncrement::integrate") << material.name << ": the increment failed: " << outcome.message;
  }
  return outcome;
}

MaterialIncrement::Outcome MaterialIncrement::elastic(std::size_t index, const double* host_parameters, int n_host,
                                                      const Vector6d& sigma, const double* state, Matrix6d& D_e) {
  Outcome outcome;
  const ExportedMaterial& material = exported_library().materials.at(index);
  const double* parameters = chosen_parameters(material, host_parameters, n_host, outcome.message);
  if (parameters == nullptr) {
    outcome.ok = false;
    return outcome;
  }
  try {
    Slot& slot = slot_for(index, material, parameters);
    slot.model->set_state_variables(Eigen::Map<const VectorXd>(state, material.n_state));
    D_e = slot.model->functions.compute_D_e(voigt_to_tensor(sigma), Matrix3d::Zero());
    if (!D_e.allFinite()) throw std::invalid_argument("the elastic stiffness is not finite");
  } catch (...) {
    outcome.ok = false;
    outcome.message = describe(std::current_exception());
    LOG(error, "MaterialIncrement::elastic") << material.name << ": " << outcome.message;
  }
  return outcome;
}
