/*
 * Wraps a shared table of C function pointers as an Elastoplastic model, so that the base class
 * can call code compiled elsewhere. The constructor validates the table, the parameters and the
 * state once; after that each evaluation passes raw Eigen buffers to a compiled function. Outputs
 * are zeroed and sized before the call, then the status is checked, then the finiteness of the
 * numbers. A failed check ends in one routine that throws std::invalid_argument naming the
 * function and its inputs. The methods taking arguments by value forward to variants taking
 * references, which write into storage the caller owns.
 */
#include "CompiledModel.hpp"

#include <cmath>
#include <iomanip>
#include <sstream>
#include <stdexcept>

namespace {

using RowMatrix3d = Eigen::Matrix<double, 3, 3, Eigen::RowMajor>;

// Indices into CompiledFunctions::function_names.
enum Function { yield_function = 0, derivatives = 1, stiffness = 2, elastic_state = 3, plastic_potential = 4 };
// Indexed by the Function enum, as is function_names in the definition: the three orders must stay
// the same, or an error would name the wrong function.
const char* const method_names[] = {"compute_f", "compute_derivatives", "compute_D_e",
                                    "compute_elastic_state_variable_increment", "compute_g"};

// Digits follow the precision already set on the stream, so the caller chooses it.
void write_values(std::ostream& out, const double* values, Eigen::Index n) {
  out << '[';
  for (Eigen::Index i = 0; i < n; ++i) out << (i ? ", " : "") << values[i];
  out << ']';
}

std::string names_of(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) text += (i ? ", " : "") + names[i];
  return text;
}

}  // namespace

// The body reads compiled, not definition, which has been moved from and is null by then. The
// checks run in dependency order: the pointer and the required functions first, then the names,
// then the sizes that are measured against those names.
CompiledModel::CompiledModel(std::shared_ptr<const CompiledFunctions> definition, VectorXd parameters_, VectorXd state_,
                             std::string log_severity)
    : Elastoplastic(std::move(log_severity)), compiled(std::move(definition)), parameters(std::move(parameters_)) {
  if (!compiled || !compiled->compute_f || !compiled->compute_derivatives || !compiled->compute_D_e) {
    throw std::invalid_argument("A compiled model needs compute_f, compute_derivatives and compute_D_e functions.");
  }
  // Names are looked up by position, so four are required even when the optional elastic state
  // function is absent; compute_g takes index 4 and so needs a fifth.
  if (compiled->function_names.size() < (compiled->compute_g ? 5u : 4u)) {
    throw std::invalid_argument("A compiled model needs the name of each of its functions.");
  }
  const auto p = static_cast<Eigen::Index>(compiled->parameter_names.size());
  if (parameters.size() != p) {
    std::ostringstream message;
    message << compiled->model_name << " has " << p << " parameters (" << names_of(compiled->parameter_names)
            << "); got " << parameters.size() << " values.";
    throw std::invalid_argument(message.str());
  }
  // Checks the length against the state variable names, so it has to follow the null test on
  // compiled.
  set_state_variables(std::move(state_));
  const auto m = static_cast<Eigen::Index>(compiled->state_variable_names.size());
  // An empty list leaves the base class's state_scale as it was.
  if (!compiled->state_scale.empty()) {
    if (static_cast<Eigen::Index>(compiled->state_scale.size()) != m) {
      std::ostringstream message;
      message << compiled->model_name << " declares " << compiled->state_scale.size() << " state scales for " << m
              << " state variables.";
      throw std::invalid_argument(message.str());
    }
    state_scale = Eigen::Map<const VectorXd>(compiled->state_scale.data(), m);
  }
  set_model_name(compiled->model_name);
  set_model_type("Elastoplastic");
}

VectorXd CompiledModel::get_state_variables() { return state; }

void CompiledModel::set_state_variables(VectorXd new_state) { assign_state(new_state); }

// The length is tested before the assignment, so a rejected vector leaves the current state
// unchanged.
void CompiledModel::assign_state(const VectorXd& new_state) {
  const auto m = static_cast<Eigen::Index>(compiled->state_variable_names.size());
  if (new_state.size() != m) {
    std::ostringstream message;
    message << compiled->model_name << " has " << m << " state variable" << (m == 1 ? "" : "s") << " ("
            << names_of(compiled->state_variable_names) << "); got " << new_state.size() << " values.";
    throw std::invalid_argument(message.str());
  }
  state = new_state;  // into the kept storage
}

// Never returns normally. A null state_ leaves the state out of the message. The 17 significant
// digits let a reader reproduce the exact doubles that caused the failure.
void CompiledModel::fail(int function, const std::string& what, const Matrix3d& sigma_prime,
                         const VectorXd* state_) const {
  std::ostringstream message;
  message << std::setprecision(17) << method_names[function] << " of " << compiled->model_name << " (function '"
          << compiled->function_names.at(static_cast<std::size_t>(function)) << "') " << what << " for sigma_prime = [";
  for (int i = 0; i < 3; ++i) {
    message << (i ? ", " : "");
    // Matrix3d is stored by columns, so stepping three values through its own buffer would print
    // columns. In the row-major copy entry (0, 1) sits at offset 1 instead of 3, and each group of
    // three is a row.
    const RowMatrix3d row_major = sigma_prime;
    write_values(message, row_major.data() + 3 * i, 3);
  }
  message << ']';
  if (state_) {
    message << " and state = ";
    write_values(message, state_->data(), state_->size());
  }
  message << '.';
  throw std::invalid_argument(message.str());
}

// Zero passes, INT32_MIN is reported as an exception, and another value is quoted: 3 gives
// "signalled failure with status 3".
void CompiledModel::check_status(int function, std::int32_t status, const Matrix3d& sigma_prime,
                                 const VectorXd* state_) const {
  if (status == 0) return;
  if (status == compiled_status_raised) fail(function, "raised an exception", sigma_prime, state_);
  fail(function, "signalled failure with status " + std::to_string(status), sigma_prime, state_);
}

// The compiled functions read and write Eigen's column-major storage directly.

double CompiledModel::compute_f(Matrix3d sigma_prime, VectorXd state_) { return f_of(sigma_prime, state_); }

// Shared by the yield function and the plastic potential, which have the same signature. The
// status is tested first, so the output of a failed call is never judged.
double CompiledModel::scalar_of(int function, CompiledYieldFunction call, const Matrix3d& sigma_prime,
                                const VectorXd& state_) const {
  double value = 0.0;
  check_status(function, call(sigma_prime.data(), state_.data(), parameters.data(), &value), sigma_prime, &state_);
  if (!std::isfinite(value)) {
    std::ostringstream what;
    what << "returned the non-finite value " << value;
    fail(function, what.str(), sigma_prime, &state_);
  }
  return value;
}

double CompiledModel::f_of(const Matrix3d& sigma_prime, const VectorXd& state_) {
  FunctionTimer timer(counters);
  return scalar_of(yield_function, compiled->compute_f, sigma_prime, state_);
}

Derivatives CompiledModel::compute_derivatives(Matrix3d sigma_prime, VectorXd state_) {
  Derivatives d;
  derivatives_of(sigma_prime, state_, d);
  return d;
}

// The caller can keep d between calls and reuse its vectors.
void CompiledModel::derivatives_of(const Matrix3d& sigma_prime, const VectorXd& state_, Derivatives& d) {
  FunctionTimer timer(counters);
  const Eigen::Index m = state_.size();
  // Outputs start at zero. Filled with the member `zero` rather than a literal 0: GCC turns
  // malloc + memset into calloc, which glibc serves without its per-thread cache.
  d.df_dsigma_prime.setZero();
  d.dg_dsigma_prime.setZero();
  // These calls also resize to m entries, which must happen before data() is taken: the compiled
  // function receives bare pointers and cannot know the lengths.
  d.H_s.setConstant(m, zero);
  d.B_s.setConstant(m, zero);
  check_status(derivatives,
               compiled->compute_derivatives(sigma_prime.data(), state_.data(), parameters.data(),
                                             d.df_dsigma_prime.data(), d.dg_dsigma_prime.data(), d.H_s.data(),
                                             d.B_s.data()),
               sigma_prime, &state_);
  // Picks the first output with a NaN or infinity in this order; later ones go unmentioned.
  const char* bad = !d.df_dsigma_prime.allFinite()   ? "df_dsigma_prime"
                    : !d.dg_dsigma_prime.allFinite() ? "dg_dsigma_prime"
                    : !d.H_s.allFinite()             ? "H_s"
                    : !d.B_s.allFinite()             ? "B_s"
                                                     : nullptr;
  if (bad) fail(derivatives, std::string("returned a non-finite value in ") + bad, sigma_prime, &state_);
}

Matrix6d CompiledModel::compute_D_e(Matrix3d sigma_prime, Matrix3d Delta_epsilon) {
  FunctionTimer timer(counters);
  // A local that hides the model's member D, which this call leaves unchanged.
  Matrix6d D = Matrix6d::Zero();
  // The stiffness reads no state variables: the error message gives the model's current state.
  check_status(stiffness, compiled->compute_D_e(sigma_prime.data(), Delta_epsilon.data(), parameters.data(), D.data()),
               sigma_prime, &state);
  if (!D.allFinite()) fail(stiffness, "returned a non-finite stiffness", sigma_prime, &state);
  return D;
}

VectorXd CompiledModel::compute_elastic_state_variable_increment(Matrix3d sigma_prime, VectorXd state_,
                                                                 Vector6d Delta_epsilon_tilde) {
  // This function is optional: without it the base class's version answers.
  if (!compiled->compute_elastic_state_variable_increment) {
    return Elastoplastic::compute_elastic_state_variable_increment(std::move(sigma_prime), std::move(state_),
                                                                   std::move(Delta_epsilon_tilde));
  }
  VectorXd increment;
  elastic_state_increment_of(sigma_prime, state_, Delta_epsilon_tilde, increment);
  return increment;
}

void CompiledModel::elastic_state_increment_of(const Matrix3d& sigma_prime, const VectorXd& state_,
                                               const Vector6d& Delta_epsilon_tilde, VectorXd& increment) {
  if (!compiled->compute_elastic_state_variable_increment) {
    zero_elastic_state_variable_increment(state_.size(), increment);  // the default's zeros and record
    return;
  }
  // Sized from the state passed in, one increment per entry, before the raw pointer is handed
  // over.
  increment.setConstant(state_.size(), zero);
  check_status(elastic_state,
               compiled->compute_elastic_state_variable_increment(sigma_prime.data(), state_.data(),
                                                                  Delta_epsilon_tilde.data(), parameters.data(),
                                                                  increment.data()),
               sigma_prime, &state_);
  if (!increment.allFinite()) fail(elastic_state, "returned a non-finite state increment", sigma_prime, &state_);
}

// Unlike the elastic state increment, a missing potential has no fallback and throws
// std::logic_error. The call goes straight to scalar_of, without the FunctionTimer that f_of
// starts.
double CompiledModel::compute_g(Matrix3d sigma_prime, VectorXd state_) {
  if (!compiled->compute_g) {
    throw std::logic_error(compiled->model_name + " has no plastic potential: give compile_model a plastic_potential.");
  }
  return scalar_of(plastic_potential, compiled->compute_g, sigma_prime, state_);
}
