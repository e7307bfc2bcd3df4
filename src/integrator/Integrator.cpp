#include "Integrator.hpp"

#include <stdexcept>

#include "Log.hpp"

namespace {

// A name between double quotes, as a Python user would type it.
std::string quoted(const std::string& name) { return '"' + name + '"'; }

// An unknown name of an option ("method", "solver"): the fatal record, then the exception that
// adds the name given and the two that exist.
[[noreturn]] void reject(const char* tag, const std::string& option, const std::string& name, const std::string& first,
                         const std::string& second) {
  const std::string text = "Invalid " + option + " defined. This option is not yet implemented.";
  LOG(fatal, tag) << text;
  throw std::invalid_argument(text + " " + option + " = " + quoted(name) + "; the " + option + "s are " +
                              quoted(first) + " and " + quoted(second) + ".");
}

}  // namespace

void Integrator::solve(Matrix3d& sigma_prime, VectorXd& state, const Vector6d& Delta_epsilon_tilde,
                       const VectorXd& state_scale) {
  const char* tag = "Integrator::solve";
  LOG(debug, tag) << "Solver: " << settings->solver;
  LOG(debug, tag) << "Method: " << settings->method;
  // Unknown names are errors: returning without integrating would store the elastic part
  // alone as if the increment were solved.
  last_scheme = nullptr;
  if (settings->solver == explicit_solver) {
    if (settings->method == modified_euler_method) {
      last_scheme = &modified_euler;
      modified_euler.solve(sigma_prime, state, Delta_epsilon_tilde, state_scale);
    } else if (settings->method == rkdp_method) {
      last_scheme = &rkdp;
      rkdp.solve(sigma_prime, state, Delta_epsilon_tilde, state_scale);
    } else {
      reject(tag, "method", settings->method, modified_euler_method, rkdp_method);
    }
  } else if (settings->solver == implicit_solver) {
    implicit.solve(sigma_prime, state, Delta_epsilon_tilde, state_scale);
  } else {
    reject(tag, "solver", settings->solver, explicit_solver, implicit_solver);
  }
}
