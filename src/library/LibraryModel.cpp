/*
 * Lets a compiled UMAT, UDSM or MFront behaviour act as an elastoplastic model. The constructor
 * opens the library, finds its entry point and learns the names and number of the state variables
 * where the interface declares them; only then can the state be checked and the buffers sized.
 * Both solve and compute_D_e go through integrate, which picks the call for the interface; that
 * call converts to the library's conventions, works on copies of stress and state, and converts
 * back. The scratch buffers belong to the object and are reused by each call, so two calls on one
 * object must not overlap.
 */
#include "LibraryModel.hpp"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <stdexcept>

#include "LibraryConventions.hpp"
#include "LibraryError.hpp"
#include "ValueText.hpp"
#include "Voigt.hpp"

namespace lc = library_conventions;

namespace {

extern "C" {
// Every argument by reference, as Fortran passes them; gfortran appends the length of CMNAME.
using UmatFunction = void (*)(double* stress, double* statev, double* ddsdde, double* sse, double* spd, double* scd,
                              double* rpl, double* ddsddt, double* drplde, double* drpldt, double* stran,
                              double* dstran, double* time, double* dtime, double* temp, double* dtemp, double* predef,
                              double* dpred, char* cmname, int* ndi, int* nshr, int* ntens, int* nstatv, double* props,
                              int* nprops, double* coords, double* drot, double* pnewdt, double* celent, double* dfgrd0,
                              double* dfgrd1, int* noel, int* npt, int* layer, int* kspt, int* kstep, int* kinc,
                              std::size_t cmname_length);
using UdsmFunction = void (*)(int* IDTask, int* iMod, int* IsUndr, int* iStep, int* iTer, int* iEl, int* Int, double* X,
                              double* Y, double* Z, double* Time0, double* dTime, double* Props, double* Sig0,
                              double* Swp0, double* StVar0, double* dEps, double* D, double* BulkW, double* Sig,
                              double* Swp, double* StVar, int* ipl, int* nStat, int* NonSym, int* iStrsDep,
                              int* iTimeDep, int* iTang, int* iPrjDir, int* iPrjLen, int* iAbort);

// The data of one call of a generic behaviour (api version 1).
struct MFrontState {
  // The behaviour reads these members by position in memory, so their order and types are a binary
  // contract and must not be rearranged.
  double* gradients;
  double* thermodynamic_forces;
  double* mass_density;
  const double* material_properties;
  double* internal_state_variables;
  double* stored_energy;
  double* dissipated_energy;
  const double* external_state_variables;
};
// One call's data: s0 describes the start of the increment and s1 its end. The same layout rule
// holds here as for MFrontState.
struct MFrontData {
  char* error_message;
  double dt;
  // Works in both directions: on entry its first element says which operator is wanted, on return
  // it holds that operator.
  double* K;
  double* rdt;
  double* speed_of_sound;
  MFrontState s0;
  MFrontState s1;
};
using MFrontFunction = int (*)(MFrontData*);
}

// Size of the buffer into which a behaviour writes its error text.
constexpr std::size_t message_length = 1024;
constexpr int udsm_props = 50;  // Plaxis hands a UDSM 50 parameters, unused ones zero

const char* interface_name(LibraryOptions::Interface interface) {
  switch (interface) {
    case LibraryOptions::Interface::umat: return "UMAT";
    case LibraryOptions::Interface::udsm: return "UDSM";
    default: return "MFront behaviour";
  }
}

// Reads an exported variable by name. The symbol carries no type, so T must be exactly the type
// the library declared, or the wrong bytes are read.
template <typename T>
T value_of(const SharedLibrary& library, const std::string& symbol, const std::string& what) {
  return *static_cast<const T*>(library.require(symbol, what));
}

// Copies an exported table of n C strings. With n = 0 the symbol is not even looked up, so a
// library without such names need not export the table; a null entry becomes an empty name.
std::vector<std::string> strings_of(const SharedLibrary& library, const std::string& symbol, unsigned short n,
                                    const std::string& what) {
  std::vector<std::string> names;
  if (n == 0) return names;
  const auto* table = static_cast<const char* const*>(library.require(symbol, what));
  for (unsigned short i = 0; i < n; ++i) names.emplace_back(table[i] ? table[i] : "");
  return names;
}

}  // namespace

// The parameters are checked before the library is opened, and the interface is opened before the
// state is set, because opening fills in expected_state and the names that the state check uses.
LibraryModel::LibraryModel(LibraryOptions options_, VectorXd parameters_, VectorXd state_, std::string log_severity)
    : Elastoplastic(std::move(log_severity)), options(std::move(options_)), parameters(std::move(parameters_)) {
  if (!parameters.allFinite()) {
    throw std::invalid_argument("The parameters " + value_text(parameters) + " of the library model are not finite.");
  }
  library = SharedLibrary::open(options.path, options.reentrant);
  switch (options.interface) {
    case LibraryOptions::Interface::umat:
      find_entry({"umat_", "umat", "UMAT"}, "the UMAT subroutine");
      // The extra element keeps the buffer non-empty when there are no parameters, so PROPS always
      // points at real storage.
      scratch_props.assign(static_cast<std::size_t>(parameters.size()) + 1, 0.0);
      break;
    case LibraryOptions::Interface::udsm: open_udsm(); break;
    case LibraryOptions::Interface::mfront: open_mfront(); break;
  }
  // Names are still missing here for a UMAT or UDSM, which declare none. An MFront behaviour gets
  // here only with no properties at all, and then the loop adds nothing.
  if (parameter_names.empty()) {
    for (Eigen::Index i = 0; i < parameters.size(); ++i)
      parameter_names.push_back("PROPS(" + std::to_string(i + 1) + ")");
  }
  // A negative expected_state means that the library declares no count, so the state given by the
  // user decides how many names there are.
  if (state_variable_names.empty() && expected_state < 0) {
    for (Eigen::Index i = 0; i < state_.size(); ++i)
      state_variable_names.push_back("STATEV(" + std::to_string(i + 1) + ")");
  }
  message.assign(message_length, '\0');
  // No state given for a library that declares its count: every state variable at zero.
  if (state_.size() == 0 && expected_state > 0) state_ = VectorXd::Zero(expected_state);
  // Checks the count and sizes the buffers that the library calls copy into, so it must follow the
  // opening of the interface.
  set_state_variables(std::move(state_));
  // By now find_entry has replaced an empty symbol with the one it found, so the model is named
  // after the real entry point.
  set_model_name(options.symbol);
  set_model_type("Elastoplastic");
}

// Tries the usual names in order and keeps the first that exists, but a symbol given by the user
// is the only one tried. With an empty symbol a UMAT is sought as umat_, then umat, then UMAT. The
// name found is stored in the options for later messages.
void LibraryModel::find_entry(const std::vector<std::string>& usual, const std::string& what) {
  const std::vector<std::string> names = options.symbol.empty() ? usual : std::vector<std::string>{options.symbol};
  for (const auto& name : names) {
    if ((entry = library->find(name)) != nullptr) {
      options.symbol = name;
      return;
    }
  }
  library->require(names.front(), what);  // throws, naming the symbol
}

// Finds the entry point, then asks the library itself how many state variables the chosen model
// has, since a UDSM exports no metadata to read.
void LibraryModel::open_udsm() {
  find_entry({"User_Mod", "user_mod_", "user_mod", "USER_MOD"}, "the UDSM subroutine User_Mod");
  if (options.model_index < 1) {
    throw std::invalid_argument("The UDSM model index must be 1 or more; got " + std::to_string(options.model_index) +
                                ".");
  }
  // At least 50 entries whatever the number given: with 3 parameters entries 4 to 50 stay zero,
  // with 60 the buffer grows to 60.
  scratch_props.assign(std::max<std::size_t>(udsm_props, static_cast<std::size_t>(parameters.size())), 0.0);
  std::copy(parameters.data(), parameters.data() + parameters.size(), scratch_props.begin());
  // IDTask 4: the number of state variables of model iMod.
  int task = 4, undrained = 0, step = 0, iteration = 0, element = 1, point = 1, ipl = 0, n_stat = 0;
  int non_symmetric = 0, stress_dependent = 0, time_dependent = 0, tangent_kind = 0, length = 0, abort = 0;
  double x = 0, y = 0, z = 0, t0 = 0, dt = 1, swp0 = 0, bulk = 0, swp = 0;
  // The count that would size the state arrays is what this call asks for, so a single element
  // stands in for both StVar0 and StVar.
  std::vector<double> sig0(20, 0.0), sig(20, 0.0), deps(12, 0.0), D(36, 0.0), statev(1, 0.0);
  std::vector<int> directory(256, 0);
  {
    // The block ends the guard as soon as the library returns, before the result is examined or an
    // exception built.
    SharedLibrary::CallGuard guard(*library);
    reinterpret_cast<UdsmFunction>(entry)(&task, &options.model_index, &undrained, &step, &iteration, &element, &point,
                                          &x, &y, &z, &t0, &dt, scratch_props.data(), sig0.data(), &swp0, statev.data(),
                                          deps.data(), D.data(), &bulk, sig.data(), &swp, statev.data(), &ipl, &n_stat,
                                          &non_symmetric, &stress_dependent, &time_dependent, &tangent_kind,
                                          directory.data(), &length, &abort);
  }
  // A non-zero iAbort at this stage is reported as a bad argument rather than a LibraryError: no
  // increment is involved, so a smaller one could not help.
  if (abort != 0) {
    throw std::invalid_argument("The UDSM '" + options.symbol + "' of '" + options.path + "' refused the model index " +
                                std::to_string(options.model_index) + " (iAbort = " + std::to_string(abort) + ").");
  }
  if (n_stat < 0) throw std::invalid_argument("The UDSM reports " + std::to_string(n_stat) + " state variables.");
  // From here on set_state_variables accepts only states of this length.
  expected_state = n_stat;
  // The project directory argument (iPrjDir) of later calls, kept as a member so that it is not
  // allocated for each increment.
  scratch_ints.assign(256, 0);
  for (int i = 0; i < n_stat; ++i) state_variable_names.push_back("StVar(" + std::to_string(i + 1) + ")");
}

// Reads the metadata that a behaviour exports as symbols starting with its own name, and refuses
// whatever the call below cannot serve. It also builds the lists of parameter and state variable
// names, whose lengths are the counts expected from the user.
void LibraryModel::open_mfront() {
  const std::string& b = options.symbol;
  if (b.empty()) throw std::invalid_argument("An MFront behaviour needs its name.");
  const std::string what = "metadata of the behaviour '" + b + "'";
  // The symbol is a variable holding a pointer to the text, so the looked-up address has to be
  // dereferenced once to reach the string.
  const auto interface = static_cast<const char* const*>(library->require(b + "_mfront_interface", what));
  if (*interface == nullptr || std::string(*interface) != "Generic") {
    throw std::invalid_argument("The behaviour '" + b + "' of '" + options.path +
                                "' was not generated for the generic "
                                "interface (its interface is '" +
                                std::string(*interface ? *interface : "") + "').");
  }
  const auto api = value_of<unsigned short>(*library, b + "_api_version", what);
  // MFrontData mirrors the structure of version 1; another version may lay it out differently.
  if (api != 1) {
    throw std::invalid_argument("The behaviour '" + b + "' uses version " + std::to_string(api) +
                                " of the generic interface; only version 1 is known here.");
  }
  if (value_of<unsigned short>(*library, b + "_BehaviourType", what) != 1 ||
      value_of<unsigned short>(*library, b + "_BehaviourKinematic", what) != 1) {
    throw std::invalid_argument("The behaviour '" + b + "' is not a small-strain, strain-based behaviour.");
  }
  if (options.hypothesis != "Tridimensional") {
    throw std::invalid_argument("The modelling hypothesis '" + options.hypothesis +
                                "' is not supported: the element "
                                "tests are three-dimensional (use 'Tridimensional').");
  }
  // The integration function is named after behaviour and hypothesis: a behaviour called
  // Elasticity gives Elasticity_Tridimensional.
  entry = library->require(b + "_" + options.hypothesis, "the behaviour's integration for this hypothesis");
  // The flag is optional, so it is looked up with find first; a library that lacks it is treated
  // as not asking for the tensor.
  if (library->find(b + "_requiresThermalExpansionCoefficientTensor") &&
      value_of<unsigned short>(*library, b + "_requiresThermalExpansionCoefficientTensor", what) != 0) {
    throw std::invalid_argument("The behaviour '" + b +
                                "' asks the host for a thermal expansion tensor, which is "
                                "not supported.");
  }
  if (library->find(b + "_requiresStiffnessTensor") &&
      value_of<unsigned short>(*library, b + "_requiresStiffnessTensor", what) != 0) {
    // The host computes the stiffness from elastic constants put before the behaviour's own
    // material properties.
    if (value_of<unsigned short>(*library, b + "_ElasticSymmetryType", what) != 0) {
      throw std::invalid_argument("The behaviour '" + b +
                                  "' asks the host for an orthotropic stiffness tensor, which "
                                  "is not supported.");
    }
    // These come first because the behaviour reads its properties by position. One with 3
    // properties of its own then expects 5 values: the two elastic constants, then its 3.
    parameter_names = {"YoungModulus", "PoissonRatio"};
  }
  const auto n_mp = value_of<unsigned short>(*library, b + "_nMaterialProperties", what);
  for (auto& name : strings_of(*library, b + "_MaterialProperties", n_mp, what)) parameter_names.push_back(name);
  // The count must be exact, since call_mfront passes only the address of the parameters and the
  // behaviour cannot tell how many there are.
  if (static_cast<std::size_t>(parameters.size()) != parameter_names.size()) {
    std::string list;
    for (const auto& name : parameter_names) list += (list.empty() ? "" : ", ") + name;
    throw std::invalid_argument("The behaviour '" + b + "' has " + std::to_string(parameter_names.size()) +
                                " material properties (" + list + "); got " + std::to_string(parameters.size()) +
                                " values.");
  }
  const auto n_isv = value_of<unsigned short>(*library, b + "_nInternalStateVariables", what);
  const auto isv_names = strings_of(*library, b + "_InternalStateVariables", n_isv, what);
  // Null only when there are no internal variables, in which case the loop below never reads it.
  const int* types =
      n_isv ? static_cast<const int*>(library->require(b + "_InternalStateVariablesTypes", what)) : nullptr;
  for (unsigned short i = 0; i < n_isv; ++i) {
    // Number of components per type code: 0 is a scalar (1), 1 a symmetric tensor (6), 2 a vector
    // (3), and other codes count as a full tensor (9). Types 0 and 1 together give 1 + 6 = 7 state
    // values, named like p, then eel[0] to eel[5].
    const int size = types[i] == 0 ? 1 : types[i] == 1 ? 6 : types[i] == 2 ? 3 : 9;
    if (size == 1) {
      state_variable_names.push_back(isv_names[i]);
    } else {
      for (int k = 0; k < size; ++k) state_variable_names.push_back(isv_names[i] + "[" + std::to_string(k) + "]");
    }
  }
  expected_state = static_cast<Eigen::Index>(state_variable_names.size());
  // The temperature first, then the declared external state variables (at zero).
  const auto n_esv = value_of<unsigned short>(*library, b + "_nExternalStateVariables", what);
  // With two declared variables this holds three values: the temperature, then two zeros.
  external_state.assign(1u + n_esv, 0.0);
  external_state[0] = options.temperature;
}

// Replaces the state after checking its length, and leaves the model unchanged if the check fails.
// A count declared by the library is binding; otherwise the first non-empty state fixes the length
// for good.
void LibraryModel::set_state_variables(VectorXd new_state) {
  if (expected_state >= 0 && new_state.size() != expected_state) {
    std::string list;
    for (const auto& name : state_variable_names) list += (list.empty() ? "" : ", ") + name;
    throw std::invalid_argument("The " + describe() + " has " + std::to_string(expected_state) + " state variables (" +
                                list + "); got " + std::to_string(new_state.size()) + " values.");
  }
  // An empty current state lets any length through, which is how the constructor sets the first
  // one.
  if (expected_state < 0 && state.size() != 0 && new_state.size() != state.size()) {
    throw std::invalid_argument("The " + describe() + " was made with " + std::to_string(state.size()) +
                                " state variables; got " + std::to_string(new_state.size()) + " values.");
  }
  state = std::move(new_state);
  // One element more than the state, so that the library gets a valid pointer even when there are
  // no state variables.
  scratch_state.assign(static_cast<std::size_t>(state.size()) + 1, 0.0);
  start_state.assign(static_cast<std::size_t>(state.size()) + 1, 0.0);
  result_state.resize(state.size());
}

// Gives messages a common subject, such as: UMAT 'umat_' of 'model.so'.
std::string LibraryModel::describe() const {
  return std::string(interface_name(options.interface)) + " '" + options.symbol + "' of '" + options.path + "'";
}

// Always throws, and the callers rely on that: the code after each call to it assumes a good
// result. Stress and strain are reported in our own conventions, not the library's.
void LibraryModel::fail(const std::string& what, const Vector6d& sigma, const VectorXd& state_in,
                        const Vector6d& d_eps) const {
  throw LibraryError("The " + describe() + " " + what + " on the increment Delta_epsilon_tilde = " + value_text(d_eps) +
                     " from sigma_prime_tilde = " + value_text(sigma) + " and state = " + value_text(state_in) + ".");
}

// The single path into the library for an increment. Results go to the output arguments only, so
// the model's own stress and state change only if the caller adopts them. With `elastic` set, the
// UDSM and MFront calls return the elastic stiffness in D.
void LibraryModel::integrate(const Vector6d& sigma, const VectorXd& state_in, const Vector6d& d_eps,
                             Vector6d& sigma_out, VectorXd& state_out, Matrix6d& D, bool elastic) {
  // A bad input is an invalid argument, not a LibraryError, because cutting the increment would
  // not cure it.
  if (!d_eps.allFinite()) {
    throw std::invalid_argument("The strain increment Delta_epsilon_tilde = " + value_text(d_eps) + " is not finite.");
  }
  // Counts requests to integrate, including elastic and failed ones; one request to a UDSM may
  // enter the library twice.
  ++calls;
  // Done before the dispatch because call_umat takes its start state from state_out, and the
  // elastic UDSM path returns without writing it.
  state_out = state_in;
  switch (options.interface) {
    // The UMAT call has no elastic variant, so `elastic` is not passed on and D is the tangent for
    // the given increment.
    case LibraryOptions::Interface::umat: call_umat(sigma, d_eps, sigma_out, state_out, D); break;
    case LibraryOptions::Interface::udsm: call_udsm(sigma, state_in, d_eps, sigma_out, state_out, D, elastic); break;
    case LibraryOptions::Interface::mfront:
      call_mfront(sigma, state_in, d_eps, sigma_out, state_out, D, elastic);
      break;
  }
  // A library can report success and still return NaN or infinity; these checks stop such values
  // before they reach the model.
  if (!sigma_out.allFinite()) fail("returned the non-finite stress " + value_text(sigma_out), sigma, state_in, d_eps);
  if (!state_out.allFinite()) fail("returned the non-finite state " + value_text(state_out), sigma, state_in, d_eps);
  if (!D.allFinite()) fail("returned a non-finite tangent", sigma, state_in, d_eps);
}

// Integrates with a UMAT. On entry state_out holds the start state; it is overwritten only once
// the library has accepted the increment, so the failure message can still quote the start state
// from it.
void LibraryModel::call_umat(const Vector6d& sigma, const Vector6d& d_eps, Vector6d& sigma_out, VectorXd& state_out,
                             Matrix6d& D) {
  // The total strain STRAN is passed as zero on every call, so the material sees only the
  // increment and its own state variables.
  double stress[6], stran[6] = {0, 0, 0, 0, 0, 0}, dstran[6], ddsdde[36] = {};
  lc::to_umat(sigma, stress);
  lc::to_umat(d_eps, dstran);
  // STATEV is a copy: the library never writes into the caller's arrays.
  std::copy(state_out.data(), state_out.data() + state_out.size(), scratch_state.begin());
  double sse = 0, spd = 0, scd = 0, rpl = 0, ddsddt[6] = {}, drplde[6] = {}, drpldt = 0;
  double time[2] = {0, 0}, dtime = 1, temp = options.temperature, dtemp = 0, predef = 0, dpred = 0;
  // Identity rotation and deformation gradients describe a step without rigid rotation. PNEWDT
  // starts at 1, so a UMAT that leaves it alone counts as successful.
  double coords[3] = {0, 0, 0}, drot[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, pnewdt = 1, celent = 1;
  double dfgrd0[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, dfgrd1[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // NSTATV and NPROPS are the true counts, without the spare element of the buffers.
  int ndi = 3, nshr = 3, ntens = 6, nstatv = static_cast<int>(state_out.size()),
      nprops = static_cast<int>(parameters.size());
  int noel = 1, npt = 1, layer = 1, kspt = 1, kstep = 1, kinc = 1;
  char cmname[80];
  // Fortran strings are padded with blanks and have no terminating null: 8 letters are followed by
  // 72 blanks, and the length 80 travels as the last argument.
  std::memset(cmname, ' ', sizeof cmname);
  std::memcpy(cmname, "ABSTRACT", 8);
  // PROPS is a copy too: a UMAT may not write it, but nothing here relies on that.
  std::copy(parameters.data(), parameters.data() + parameters.size(), scratch_props.begin());
  {
    SharedLibrary::CallGuard guard(*library);
    reinterpret_cast<UmatFunction>(entry)(stress, scratch_state.data(), ddsdde, &sse, &spd, &scd, &rpl, ddsddt, drplde,
                                          &drpldt, stran, dstran, time, &dtime, &temp, &dtemp, &predef, &dpred, cmname,
                                          &ndi, &nshr, &ntens, &nstatv, scratch_props.data(), &nprops, coords, drot,
                                          &pnewdt, &celent, dfgrd0, dfgrd1, &noel, &npt, &layer, &kspt, &kstep, &kinc,
                                          sizeof cmname);
  }
  // Written as a negated comparison so that a NaN fails too. A value above 1 only suggests a
  // larger next step and is accepted.
  if (!(pnewdt >= 1.0)) {
    fail("could not integrate (it set PNEWDT = " + value_text(pnewdt) + ", asking for a smaller increment)", sigma,
         state_out, d_eps);
  }
  sigma_out = lc::from_umat(stress);
  std::copy(scratch_state.begin(), scratch_state.begin() + state_out.size(), state_out.data());
  D = lc::tangent_from_umat(ddsdde);
}

// Integrates with a UDSM, which takes one task per call: either the elastic stiffness alone, or
// the stresses followed by their stiffness.
void LibraryModel::call_udsm(const Vector6d& sigma, const VectorXd& state_in, const Vector6d& d_eps,
                             Vector6d& sigma_out, VectorXd& state_out, Matrix6d& D, bool elastic) {
  // Only the first six stress entries are filled by the conversion; the other fourteen stay zero.
  double sig0[20] = {}, sig[20] = {}, deps[12] = {}, stiffness[36] = {};
  lc::to_udsm(sigma, sig0);
  lc::to_udsm(d_eps, deps);  // entries 7 to 12: the strain at the start, zero here
  std::copy(sig0, sig0 + 20, sig);
  // Start and end state have separate buffers, so the library can update StVar while StVar0 keeps
  // the start values.
  std::copy(state_in.data(), state_in.data() + state_in.size(), start_state.begin());
  std::copy(state_in.data(), state_in.data() + state_in.size(), scratch_state.begin());
  int undrained = 0, step = 1, iteration = 1, element = 1, point = 1, ipl = 0,
      n_stat = static_cast<int>(state_in.size());
  int non_symmetric = 0, stress_dependent = 0, time_dependent = 0, tangent_kind = 0, length = 0, abort = 0;
  double x = 0, y = 0, z = 0, t0 = 0, dt = 1, swp0 = 0, bulk = 0, swp = 0;
  std::fill(scratch_ints.begin(), scratch_ints.end(), 0);
  // Copied afresh for each increment, so that anything the library wrote over these parameters
  // does not carry into the next one.
  std::copy(parameters.data(), parameters.data() + parameters.size(), scratch_props.begin());
  // Captures everything by reference, so a later task sees the stress, state and abort flag that
  // the earlier one left.
  const auto call = [&](int task) {
    SharedLibrary::CallGuard guard(*library);
    reinterpret_cast<UdsmFunction>(entry)(&task, &options.model_index, &undrained, &step, &iteration, &element, &point,
                                          &x, &y, &z, &t0, &dt, scratch_props.data(), sig0, &swp0, start_state.data(),
                                          deps, stiffness, &bulk, sig, &swp, scratch_state.data(), &ipl, &n_stat,
                                          &non_symmetric, &stress_dependent, &time_dependent, &tangent_kind,
                                          scratch_ints.data(), &length, &abort);
  };
  if (elastic) {
    call(6);  // the elastic stiffness; the stress stays
    if (abort != 0)
      fail("could not give its elastic stiffness (iAbort = " + std::to_string(abort) + ")", sigma, state_in, d_eps);
    // The elastic request does not move the stress; the state was already copied by integrate.
    sigma_out = sigma;
    D = lc::tangent_from_udsm(stiffness);
    return;
  }
  // The order matters: task 3 works on the stress and state that task 2 has just computed, so
  // iAbort is checked in between.
  call(2);  // the stresses
  if (abort != 0) fail("could not integrate (iAbort = " + std::to_string(abort) + ")", sigma, state_in, d_eps);
  call(3);  // the stiffness of the increment
  if (abort != 0) fail("could not give its stiffness (iAbort = " + std::to_string(abort) + ")", sigma, state_in, d_eps);
  // Flips the signs back and returns yz and xz to our order.
  sigma_out = lc::from_udsm(sig);
  std::copy(scratch_state.begin(), scratch_state.begin() + state_out.size(), state_out.data());
  D = lc::tangent_from_udsm(stiffness);
}

// Integrates with an MFront behaviour, whose vectors carry Mandel shear factors. The strain and
// stress conversions differ: a shear stress of 10 goes in as -14.14, an engineering shear strain
// of 0.01 as -0.00707.
void LibraryModel::call_mfront(const Vector6d& sigma, const VectorXd& state_in, const Vector6d& d_eps,
                               Vector6d& sigma_out, VectorXd& state_out, Matrix6d& D, bool elastic) {
  double eto0[6] = {0, 0, 0, 0, 0, 0}, eto1[6], sig0[6], sig1[6], K[36] = {};
  double rdt = 1.0, speed = 0.0, rho0 = 0, rho1 = 0, e0 = 0, e1 = 0, d0 = 0, d1 = 0;
  // The strain at the start is taken as zero, the increment as the strain at the end.
  lc::strain_to_mfront(d_eps, eto1);
  lc::stress_to_mfront(sigma, sig0);
  // The end stress and state begin as copies of the start values, and the behaviour updates them
  // in place.
  std::copy(sig0, sig0 + 6, sig1);
  std::copy(state_in.data(), state_in.data() + state_in.size(), start_state.begin());
  std::copy(state_in.data(), state_in.data() + state_in.size(), scratch_state.begin());
  K[0] = elastic ? 1.0 : 4.0;  // 1: the elastic operator; above 3.5: the consistent tangent
  // Clears the text of an earlier failure, which would otherwise be quoted for this one.
  message[0] = '\0';
  // The initialisers follow the member order of MFrontData. Both ends of the increment share the
  // same properties and external state, so the temperature is constant over it.
  MFrontData data{message.data(),
                  1.0,
                  K,
                  &rdt,
                  &speed,
                  {eto0, sig0, &rho0, parameters.data(), start_state.data(), &e0, &d0, external_state.data()},
                  {eto1, sig1, &rho1, parameters.data(), scratch_state.data(), &e1, &d1, external_state.data()}};
  int status;
  {
    SharedLibrary::CallGuard guard(*library);
    status = reinterpret_cast<MFrontFunction>(entry)(&data);
  }
  // Ends the text even if the behaviour filled the whole buffer, so reading it as a C string stops
  // in bounds.
  message.back() = '\0';
  // Only a return value of 1 is taken as success; 0 and -1 both end in a LibraryError, with the
  // behaviour's text if it left any.
  if (status != 1) {
    std::string what = "could not integrate (it returned " + std::to_string(status);
    if (message[0] != '\0') what += ": " + std::string(message.data());
    fail(what + ")", sigma, state_in, d_eps);
  }
  sigma_out = lc::stress_from_mfront(sig1);
  std::copy(scratch_state.begin(), scratch_state.begin() + state_out.size(), state_out.data());
  D = lc::tangent_from_mfront(K);
}

// Passes the whole increment to the library in one call, without elastic intersection or substeps
// here. If the library fails, the exception leaves stress and state at the start of the increment
// and `solved` false.
void LibraryModel::solve() {
  const SolvingGuard guard(*this);
  // A repeated call must not integrate again, because the stress and state already stand at the
  // end of the increment.
  if (solved) return;
  diagnostics = SolveDiagnostics();
  Vector6d sigma_out;
  Matrix6d D;
  integrate(sigma_prime_tilde, state, Delta_epsilon_tilde, sigma_out, result_state, D);
  // The result's buffer becomes the state and the old state's the next result's: no allocation.
  state.swap(result_state);
  tangent = D;
  sigma_prime = voigt_to_tensor(sigma_out);
  // Tensor and vector forms hold the same stress and must be set together, before stress_changed
  // is called.
  sigma_prime_tilde = sigma_out;
  stress_changed();
  // Set last, so that an exception on the way cannot mark the increment as done.
  solved = true;
}

// Evaluates the stiffness at the given stress but at the model's current state. It changes
// neither; result_state only receives a state that is then ignored.
Matrix6d LibraryModel::compute_D_e(Matrix3d sigma_prime_, Matrix3d) {
  // The elastic stiffness where the interface has one (UDSM IDTask 6, the MFront elastic
  // operator), else the tangent of a zero increment (UMAT DDSDDE). The drivers ask for it at
  // the same stress and state several times per increment:
  // the last answer is kept, keyed by both.
  const Vector6d sigma = tensor_to_voigt(sigma_prime_);
  // The match is exact, with no tolerance. The sizes are compared first because Eigen may only
  // compare vectors of equal length.
  if (stiffness_known && sigma == stiffness_sigma && state.size() == stiffness_state.size() &&
      state == stiffness_state) {
    return stiffness;
  }
  Vector6d sigma_out;
  Matrix6d D;
  integrate(sigma, state, Vector6d::Zero(), sigma_out, result_state, D, true);
  // Stored only once integrate has returned, so a failed call leaves the previous answer with its
  // matching key.
  stiffness = D;
  stiffness_sigma = sigma;
  stiffness_state = state;
  stiffness_known = true;
  return D;
}

// Required by the base class but meaningless here: solve above never asks for it, and a logic
// error tells any other caller that the request itself is wrong.
double LibraryModel::compute_f(Matrix3d, VectorXd) {
  throw std::logic_error("The " + describe() +
                         " has no yield function here: the library integrates its increments "
                         "itself.");
}

// Refused for the same reason as compute_f; use the tangent or compute_D_e for a stiffness.
Derivatives LibraryModel::compute_derivatives(Matrix3d, VectorXd) {
  throw std::logic_error("The " + describe() +
                         " has no yield function derivatives here: the library integrates its "
                         "increments itself.");
}
