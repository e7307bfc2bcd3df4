#pragma once
// The C signature of a model's functions compiled outside this library (the numba cfuncs of
// abstract_jit): raw double buffers in and out and a status code, 0 for success.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
// Tensors are 3x3 column-major (9 doubles), the stiffness 6x6 column-major (36 doubles), as
// Eigen stores them, so the library passes its own storage; the Voigt strain increment is 6
// doubles, the state and its increments m doubles, the parameters p doubles. Outputs start at
// zero. A non-zero return is a failure.
using CompiledYieldFunction = std::int32_t (*)(const double* sigma_prime, const double* state, const double* parameters,
                                               double* f);
using CompiledDerivatives = std::int32_t (*)(const double* sigma_prime, const double* state, const double* parameters,
                                             double* df_dsigma_prime, double* dg_dsigma_prime, double* H_s,
                                             double* B_s);
using CompiledStiffness = std::int32_t (*)(const double* sigma_prime, const double* Delta_epsilon,
                                           const double* parameters, double* D_e);
using CompiledElasticStateIncrement = std::int32_t (*)(const double* sigma_prime, const double* state,
                                                       const double* Delta_epsilon_tilde, const double* parameters,
                                                       double* Delta_state);
}

// Status a compiled function returns when the code inside it raised an exception.
constexpr std::int32_t compiled_status_raised = INT32_MIN;

// One compiled model definition, shared by every CompiledModel built from it.
struct CompiledFunctions {
  std::string model_name;
  CompiledYieldFunction compute_f = nullptr;
  CompiledDerivatives compute_derivatives = nullptr;
  CompiledStiffness compute_D_e = nullptr;
  CompiledElasticStateIncrement compute_elastic_state_variable_increment = nullptr;  // optional
  // Optional plastic potential g, with the signature of the yield function: not used by the
  // integration (the flow direction comes from compute_derivatives), only to check dg_dsigma_prime.
  CompiledYieldFunction compute_g = nullptr;
  // The names of the functions as their author wrote them, for error messages, in the order
  // compute_f, compute_derivatives, compute_D_e, compute_elastic_state_variable_increment,
  // compute_g (the last one may be missing when there is no plastic potential).
  std::vector<std::string> function_names;
  std::vector<std::string> parameter_names;
  std::vector<std::string> state_variable_names;
  // The state scale the definition declares (Elastoplastic::get_state_scale): one value per
  // state variable, or none for the default.
  std::vector<double> state_scale;
  // Whatever owns the machine code behind the pointers; released with the last model.
  std::shared_ptr<const void> owner;
};
