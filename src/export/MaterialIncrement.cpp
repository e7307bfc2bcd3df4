#include "MaterialIncrement.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "ExportedLibrary.hpp"
#include "Log.hpp"
#include "MaterialPointBatch.hpp"
#include "SolveDiagnostics.hpp"
#include "Voigt.hpp"

namespace {

// A thread's own model of one material, with the parameters it was built from and a batch of
// that one point (its perturbed tangents, serial: no threads of its own).
struct Slot {
  std::unique_ptr<Elastoplastic> model;
  // No one reads the model's derived stress measures (principal stresses, Lode angles, ...):
  // they stay stale for the model's life instead of following every solve. Declared after
  // the model, so that it ends first.
  std::unique_ptr<Model::DeferredMeasures> deferred;
  std::vector<double> parameters;
  std::unique_ptr<MaterialPointBatch> batch;
  MaterialPointBatch::Tangent kind = MaterialPointBatch::Tangent::consistent;  // the material's tangent
  VectorXd state_in, state_out;  // the host's start state, and the integrated one
  std::vector<int> active;       // the perturbed components of the tangent
  // The last increment integrated (its start state and end state are state_in and state_out),
  // for a host that asks for the same increment again at once: Kratos's laws ask for the stress
  // and then the tangent of one response, from the same start.
  struct Last {
    bool valid = false;
    bool with_tangent = false;
    bool plastic = false;
    int n_active = 0;
    Vector6d sigma_old, d_eps, sigma_new;
    Matrix6d tangent;
  } last;
};

// The same bits (a NaN is never the same increment; -0 and 0 are not taken for each other).
template <class T>
bool same_bits(const T* a, const T* b, std::size_t n) {
  return std::memcmp(a, b, n * sizeof(T)) == 0;
}

thread_local std::vector<Slot> slots;

// Building a model sets up the library's log the first time: one thread at a time.
std::mutex construction;

// The log is set up by the first model built; a failure before any model exists (parameters
// missing) would go unreported. With ABSTRACT_EXPORT_LOG set, the first call builds a model of
// the parameters at export once, for the log alone.
std::once_flag log_ready;
std::atomic<bool> log_opened{false};  // after the first call: a load instead of call_once's work

// What the library holds, looked up once as it is loaded: every call reads it.
const ExportedLibrary& library = exported_library();

}  // namespace

void MaterialIncrement::open_log(std::size_t index) {
  if (log_opened.load(std::memory_order_acquire)) return;
  const ExportedMaterial& material = library.materials.at(index);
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
  log_opened.store(true, std::memory_order_release);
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
const double* chosen_parameters(const ExportedMaterial& material, const double* host, int n_host, std::string& error) {
  if (!material.parameters_from_host) return material.parameters;
  if (host == nullptr || n_host < material.n_parameters) {
    error = std::string(material.name) + " reads its " + std::to_string(material.n_parameters) +
            " parameters from the host (PROPS, in the order of the library's info); the host passed " +
            std::to_string(host == nullptr ? 0 : n_host) + ".";
    return nullptr;
  }
  return host;
}

MaterialPointBatch::Tangent tangent_kind(const char* name) {
  if (std::strcmp(name, "continuum") == 0) return MaterialPointBatch::Tangent::continuum;
  if (std::strcmp(name, "elastic") == 0) return MaterialPointBatch::Tangent::elastic;
  return MaterialPointBatch::Tangent::consistent;
}

// The thread's slot of material `index`, built or rebuilt for these parameters.
Slot& slot_for(std::size_t index, const ExportedMaterial& material, const double* parameters) {
  if (slots.size() <= index) slots.resize(index + 1);
  Slot& slot = slots[index];
  // The parameters at export never change; the host's are compared value by value.
  const bool same = slot.model && (parameters == material.parameters ||
                                   std::equal(slot.parameters.begin(), slot.parameters.end(), parameters));
  if (same) return slot;
  slot.batch.reset();
  slot.deferred.reset();
  slot.model.reset();
  {
    std::lock_guard<std::mutex> lock(construction);
    slot.model.reset(material.make(parameters, material.initial_state, MaterialIncrement::log_severity()));
  }
  slot.model->set_settings(material.settings);
  slot.deferred = std::make_unique<Model::DeferredMeasures>(*slot.model);
  slot.kind = tangent_kind(material.tangent);
  slot.parameters.assign(parameters, parameters + material.n_parameters);
  slot.state_in = VectorXd::Zero(material.n_state);
  slot.state_out = VectorXd::Zero(material.n_state);
  slot.active.clear();
  slot.last.valid = false;
  slot.batch =
      std::make_unique<MaterialPointBatch>(std::vector<Elastoplastic*>{slot.model.get()}, material.n_state, false, 1);
  return slot;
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
  const ExportedMaterial& material = library.materials.at(index);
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
    Slot::Last& last = slot.last;
    if (last.valid && (tangent == nullptr || (last.with_tangent && last.n_active == n_active)) &&
        same_bits(last.sigma_old.data(), sigma_old.data(), 6) && same_bits(last.d_eps.data(), d_eps.data(), 6) &&
        same_bits(slot.state_in.data(), state_old, static_cast<std::size_t>(m))) {
      sigma_new = last.sigma_new;
      std::copy(slot.state_out.data(), slot.state_out.data() + m, state_new);
      if (tangent != nullptr) *tangent = last.tangent;
      outcome.plastic = last.plastic;
      return outcome;
    }
    last.valid = false;
    Elastoplastic& model = *slot.model;
    // The solve of MaterialPointBatch::solve_point, on the slot's model directly: the
    // stiffness the solve formed is read back rather than formed again.
    slot.state_in = Eigen::Map<const VectorXd>(state_old, m);
    model.set_sigma_prime_tilde(sigma_old);
    model.write_state_variables(slot.state_in);
    model.set_Delta_epsilon_tilde(d_eps);
    model.solve();
    const Vector6d sigma = model.get_sigma_prime_tilde();
    VectorXd& state = slot.state_out;
    model.read_state_variables(state);
    if (state.size() != m) {
      throw std::invalid_argument("The model returned " + std::to_string(state.size()) +
                                  " state variables; the library holds " + std::to_string(m) + ".");
    }
    if (!sigma.allFinite() || !state.allFinite()) {
      throw std::invalid_argument("The model returned a non-finite stress or state.");
    }
    // The solve's D_e is compute_D_e(sigma_old, d_eps) when the increment was elastic (and with
    // the implicit solver); the trial it gives tells an elastic increment from a plastic one,
    // as MaterialPointBatch tells them apart.
    const Vector6d trial = sigma_old + model.D_e * d_eps;
    const double scale = sigma_old.cwiseAbs().maxCoeff() + trial.cwiseAbs().maxCoeff() + 1e-300;
    bool plastic = (trial - sigma).cwiseAbs().maxCoeff() > 1e-10 * scale;
    for (int i = 0; i < m && !plastic; ++i) plastic = state(i) != state_old[i];
    if (tangent != nullptr) {
      const MaterialPointBatch::Tangent kind = slot.kind;
      // The model's own exact tangent of the update (the implicit solver) is the consistent one,
      // elastic increments included; an elastic increment's otherwise is D_e.
      if (kind == MaterialPointBatch::Tangent::consistent && model.tangent_available) {
        last.tangent = model.consistent_tangent;
      } else if (!plastic) {
        last.tangent = model.D_e;
      } else {
        // D_e of the whole increment from the start (the columns that are not perturbed).
        const Matrix6d D_e = model.functions.compute_D_e(voigt_to_tensor(sigma_old), voigt_to_tensor(d_eps));
        if (kind == MaterialPointBatch::Tangent::elastic) {
          last.tangent = D_e;
        } else {
          if (static_cast<int>(slot.active.size()) != n_active) {
            slot.active.clear();
            for (int j = 0; j < n_active; ++j) slot.active.push_back(j);
          }
          // The batch's row-major arrays of one point.
          const std::uint8_t flag = 1, was_yielding = 0;
          const SolveDiagnostics& d = model.diagnostics;
          const std::int32_t path[3] = {d.unload_reload ? 1 : 0, d.substeps_accepted, d.substeps_rejected};
          double D_e_rows[36], result[36];
          Eigen::Map<Eigen::Matrix<double, 6, 6, Eigen::RowMajor>> rows(D_e_rows);
          rows = D_e;
          const Vector6d zero = Vector6d::Zero();
          slot.batch->tangent(kind, material.perturbation, slot.active, sigma_old.data(), state_old, d_eps.data(),
                              sigma.data(), state.data(), &flag, D_e_rows, path, &was_yielding, zero.data(), result);
          last.tangent = Eigen::Map<const Eigen::Matrix<double, 6, 6, Eigen::RowMajor>>(result);
        }
      }
      *tangent = last.tangent;
    }
    sigma_new = sigma;
    std::copy(state.data(), state.data() + m, state_new);
    outcome.plastic = plastic;
    last.sigma_old = sigma_old;
    last.d_eps = d_eps;
    last.sigma_new = sigma;
    last.plastic = plastic;
    last.with_tangent = tangent != nullptr;
    last.n_active = n_active;
    last.valid = true;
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
  const ExportedMaterial& material = library.materials.at(index);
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
