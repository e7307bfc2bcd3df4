#pragma once
// A model whose increment is integrated by a compiled library loaded at run time: an Abaqus
// UMAT, a Plaxis UDSM or an MFront generic behaviour. It is one of our elastoplastic models
// to the drivers, batches and analyses: solve() hands the library the start stress, the state
// variables and the strain increment in the library's conventions (LibraryConventions) and
// takes back the end stress, state and tangent. The library has no yield function for us:
// compute_f and compute_derivatives throw std::logic_error; compute_D_e is the library's
// elastic stiffness (UDSM, MFront) or its tangent of a zero increment (UMAT).

#include <memory>
#include <string>
#include <vector>

#include "Elastoplastic.hpp"
#include "SharedLibrary.hpp"

// Which library, which entry point, which model in it.
struct LibraryOptions {
  enum class Interface { umat, udsm, mfront };
  std::string path;
  Interface interface = Interface::umat;
  // The entry point (UMAT, UDSM; empty: the usual names) or the behaviour's name (MFront).
  std::string symbol;
  // MFront only: the modelling hypothesis (the element tests are three-dimensional).
  std::string hypothesis = "Tridimensional";
  // UDSM only: iMod, the model of the library (from 1).
  int model_index = 1;
  bool reentrant = true;
  // MFront only: the temperature handed to the behaviour (its first external state variable).
  double temperature = 293.15;
};

class LibraryModel : public Elastoplastic {
 public:
  // parameters: PROPS (UMAT), Props (UDSM) or the material properties (MFront, in the order
  // of parameter_names, the elastic constants first where the behaviour asks the host for its
  // stiffness); state: STATEV, StVar or the internal state variables, as the library reads them.
  // std::invalid_argument for a library, symbol or count that does not fit.
  LibraryModel(LibraryOptions options, VectorXd parameters, VectorXd state, std::string log_severity = "none");

  // Integrates Delta_epsilon_tilde through the library. On an exception (LibraryError for a
  // failed or non-finite increment) the stress, the state and the tangent are as before.
  void solve() override;
  VectorXd get_state_variables() override { return state; }
  void set_state_variables(VectorXd new_state) override;
  Matrix6d compute_D_e(Matrix3d sigma_prime, Matrix3d Delta_epsilon) override;
  double compute_f(Matrix3d sigma_prime, VectorXd state) override;
  Derivatives compute_derivatives(Matrix3d sigma_prime, VectorXd state) override;

  // The tangent d sigma / d epsilon the library returned with its last successful solve.
  const Matrix6d& get_tangent() const { return tangent; }
  bool returned_tangent(Matrix6d& D) const override {
    D = tangent;
    return true;
  }
  const LibraryOptions& get_options() const { return options; }
  const VectorXd& get_parameters() const { return parameters; }
  // The parameters' and state variables' names the library declares (MFront), else generic ones.
  const std::vector<std::string>& get_parameter_names() const { return parameter_names; }
  const std::vector<std::string>& get_state_variable_names() const { return state_variable_names; }
  // Calls into the library so far.
  long long calls = 0;

 private:
  // One call: from (sigma, state_in) with d_eps into (sigma_out, state_out, D). Throws LibraryError.
  // elastic: the elastic stiffness into D (UDSM, MFront; the UMAT's tangent otherwise).
  void integrate(const Vector6d& sigma, const VectorXd& state_in, const Vector6d& d_eps, Vector6d& sigma_out,
                 VectorXd& state_out, Matrix6d& D, bool elastic = false);
  void call_umat(const Vector6d& sigma, const Vector6d& d_eps, Vector6d& sigma_out, VectorXd& state_out, Matrix6d& D);
  void call_udsm(const Vector6d& sigma, const VectorXd& state_in, const Vector6d& d_eps, Vector6d& sigma_out,
                 VectorXd& state_out, Matrix6d& D, bool elastic);
  void call_mfront(const Vector6d& sigma, const VectorXd& state_in, const Vector6d& d_eps, Vector6d& sigma_out,
                   VectorXd& state_out, Matrix6d& D, bool elastic);
  [[noreturn]] void fail(const std::string& what, const Vector6d& sigma, const VectorXd& state_in,
                         const Vector6d& d_eps) const;
  std::string describe() const;
  // The entry point: options.symbol, or the first of the usual names the library exports.
  void find_entry(const std::vector<std::string>& usual, const std::string& what);
  void open_mfront();
  void open_udsm();

  LibraryOptions options;
  std::shared_ptr<const SharedLibrary> library;
  void* entry = nullptr;
  VectorXd parameters;
  VectorXd state;
  VectorXd result_state;  // where a call puts the state it returns (the size of state)
  Matrix6d tangent = Matrix6d::Zero();
  // The last stiffness of a zero increment and the stress and state it was computed at.
  bool stiffness_known = false;
  Matrix6d stiffness = Matrix6d::Zero();
  Vector6d stiffness_sigma = Vector6d::Zero();
  VectorXd stiffness_state;
  std::vector<std::string> parameter_names;
  std::vector<std::string> state_variable_names;
  Eigen::Index expected_state = -1;  // -1: any length (UMAT)
  // Scratch buffers the library writes into, sized once.
  std::vector<double> scratch_state, start_state, scratch_props, external_state;
  std::vector<int> scratch_ints;
  std::vector<char> message;
};
