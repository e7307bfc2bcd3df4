// The Plaxis UDSM entry points of an exported library: User_Mod with its tasks and the count
// and name functions, every argument by reference. iMod counts the library's models from 1.
// Names go back as the UDSM expects them: the first character holds the length, the name
// follows, within 255 characters.

#include <algorithm>
#include <cstring>
#include <string>

#include "ExportedLibrary.hpp"
#include "InterfaceConventions.hpp"
#include "Log.hpp"
#include "MaterialIncrement.hpp"

#define UDSM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int name_capacity = 255;

const ExportedMaterial* material_at(const int* iMod) {
  const auto& materials = exported_library().materials;
  if (iMod == nullptr || *iMod < 1 || static_cast<std::size_t>(*iMod) > materials.size()) return nullptr;
  return &materials[static_cast<std::size_t>(*iMod - 1)];
}

void write_name(const std::string& name, char* out) {
  if (out == nullptr) return;
  const int length = std::min<int>(static_cast<int>(name.size()), name_capacity - 1);
  out[0] = static_cast<char>(length);
  std::memcpy(out + 1, name.data(), static_cast<std::size_t>(length));
}

// The index-th (from 1) of n names, or "" when there is none.
std::string entry(const char* const* names, int n, const int* index) {
  if (names == nullptr || index == nullptr || *index < 1 || *index > n) return std::string();
  return names[*index - 1];
}

// Six host values for the log (zeros for a null pointer).
Eigen::RowVectorXd row(const double* values) {
  return values != nullptr ? Eigen::RowVectorXd(Eigen::Map<const Eigen::RowVectorXd>(values, 6))
                           : Eigen::RowVectorXd::Zero(6);
}

void udsm_task(const int* IDTask, const int* iMod, const double* Props, const double* Sig0, double* StVar0,
               const double* dEps, double* D, double* Sig, double* StVar, int* ipl, int* nStat, int* NonSym,
               int* iStrsDep, int* iTimeDep, int* iTang, int* iAbort) {
  const auto abort = [&](const std::string& why) {
    LOG(error, "User_Mod") << why;
    if (iAbort != nullptr) *iAbort = 1;
  };
  const ExportedMaterial* material = material_at(iMod);
  const int task = IDTask != nullptr ? *IDTask : 0;
  if (material == nullptr) {
    abort("iMod " + std::to_string(iMod != nullptr ? *iMod : 0) + " names no model of this library (1 to " +
          std::to_string(exported_library().materials.size()) + ").");
    return;
  }
  const std::size_t index = static_cast<std::size_t>(*iMod - 1);
  const int m = material->n_state;
  MaterialIncrement::open_log(index);
  LOG(debug, "User_Mod") << "task " << task << ", iMod " << *iMod << ", Sig0 " << row(Sig0) << ", StVar0[0] "
                         << (StVar0 != nullptr && m > 0 ? StVar0[0] : 0.0) << ", dEps " << row(dEps);
  const InterfaceConventions::Layout& layout = InterfaceConventions::udsm;
  switch (task) {
    case 1:  // the initial state variables: those of the model at export
      // Into StVar0, where Plaxis reads them, and into StVar when the host passes it too.
      if (m > 0 && StVar0 == nullptr && StVar == nullptr) return abort("User_Mod task 1: StVar0 is null.");
      if (StVar0 != nullptr) std::copy(material->initial_state, material->initial_state + m, StVar0);
      if (StVar != nullptr) std::copy(material->initial_state, material->initial_state + m, StVar);
      return;
    case 2:    // the stresses and state at the end of the increment
    case 3: {  // the tangent of that increment
      if (Sig0 == nullptr || dEps == nullptr || (m > 0 && StVar0 == nullptr)) {
        return abort("User_Mod task " + std::to_string(task) + ": Sig0, dEps or StVar0 is null.");
      }
      if (task == 2 && (Sig == nullptr || (m > 0 && StVar == nullptr))) {
        return abort("User_Mod task 2: Sig or StVar is null.");
      }
      if (task == 3 && D == nullptr) return abort("User_Mod task 3: D is null.");
      const Vector6d sigma_old = InterfaceConventions::to_model(layout, Sig0);
      const Vector6d d_eps = InterfaceConventions::to_model(layout, dEps);
      Vector6d sigma_new;
      Matrix6d tangent;
      double* state_new = MaterialIncrement::state_scratch(m);
      const MaterialIncrement::Outcome outcome =
          MaterialIncrement::integrate(index, Props, material->n_parameters, sigma_old, StVar0, d_eps, 6, sigma_new,
                                       state_new, task == 3 ? &tangent : nullptr);
      if (!outcome.ok) {
        if (task == 2) {
          std::copy(Sig0, Sig0 + 6, Sig);
          std::copy(StVar0, StVar0 + m, StVar);
        }
        return abort(std::string(material->name) + ": " + outcome.message);
      }
      if (task == 2) {
        InterfaceConventions::to_host(layout, sigma_new, Sig);
        std::copy(state_new, state_new + m, StVar);
        if (ipl != nullptr) *ipl = outcome.plastic ? 1 : 0;
      } else {
        InterfaceConventions::tangent_to_host(layout, tangent, D);
      }
      return;
    }
    case 4:
      if (nStat != nullptr) *nStat = m;
      return;
    case 5:
      // The consistent tangent of a substepped integration is not exactly symmetric.
      if (NonSym != nullptr) *NonSym = std::strcmp(material->tangent, "elastic") == 0 ? 0 : 1;
      if (iStrsDep != nullptr) *iStrsDep = 1;
      if (iTimeDep != nullptr) *iTimeDep = 0;
      if (iTang != nullptr) *iTang = 1;
      return;
    case 6: {
      if (Sig0 == nullptr || D == nullptr || (m > 0 && StVar0 == nullptr)) {
        return abort("User_Mod task 6: Sig0, StVar0 or D is null.");
      }
      Matrix6d D_e;
      const MaterialIncrement::Outcome outcome =
          MaterialIncrement::elastic(index, Props, material->n_parameters, InterfaceConventions::to_model(layout, Sig0),
                                     StVar0, D_e);
      if (!outcome.ok) return abort(std::string(material->name) + ": " + outcome.message);
      InterfaceConventions::tangent_to_host(layout, D_e, D);
      return;
    }
    default: abort("User_Mod: IDTask " + std::to_string(task) + " is not one of 1 to 6.");
  }
}

}  // namespace

#define UDSM_USER_MOD(symbol) \
  UDSM_EXPORT void symbol(const int* IDTask, const int* iMod, const int* /*IsUndr*/, const int* /*iStep*/, \
                          const int* /*iTer*/, const int* /*iEl*/, const int* /*Int*/, const double* /*X*/, \
                          const double* /*Y*/, const double* /*Z*/, const double* /*Time0*/, const double* /*dTime*/, \
                          const double* Props, const double* Sig0, const double* /*Swp0*/, double* StVar0, \
                          const double* dEps, double* D, double* /*BulkW*/, double* Sig, double* /*Swp*/, \
                          double* StVar, int* ipl, int* nStat, int* NonSym, int* iStrsDep, int* iTimeDep, int* iTang, \
                          int* /*iPrjDir*/, int* /*iPrjLen*/, int* iAbort) { \
    udsm_task(IDTask, iMod, Props, Sig0, StVar0, dEps, D, Sig, StVar, ipl, nStat, NonSym, iStrsDep, iTimeDep, iTang, \
              iAbort); \
  }
UDSM_USER_MOD(User_Mod)
UDSM_USER_MOD(user_mod_)
UDSM_USER_MOD(USER_MOD)
UDSM_USER_MOD(user_mod)

// The count and name functions, by their names, in lower case (as Kratos looks them up) and in
// the lower case with a trailing underscore of a Fortran compiler on Linux.
#define UDSM_COUNT(symbol, body) \
  UDSM_EXPORT void symbol(const int* iMod, int* n) { \
    const ExportedMaterial* material = material_at(iMod); \
    if (n != nullptr) *n = material != nullptr ? (body) : 0; \
  }
#define UDSM_NAME(symbol, names, count) \
  UDSM_EXPORT void symbol(const int* iMod, const int* i, char* out) { \
    const ExportedMaterial* material = material_at(iMod); \
    write_name(material != nullptr ? entry(material->names, material->count, i) : std::string(), out); \
  }
// Each function by its three spellings.
#define UDSM_COUNTS(name, lower, body) UDSM_COUNT(name, body) UDSM_COUNT(lower, body) UDSM_COUNT(lower##_, body)
#define UDSM_NAMES(name, lower, names, count) \
  UDSM_NAME(name, names, count) UDSM_NAME(lower, names, count) UDSM_NAME(lower##_, names, count)

UDSM_EXPORT void GetModelCount(int* n) {
  if (n != nullptr) *n = static_cast<int>(exported_library().materials.size());
}
UDSM_EXPORT void getmodelcount_(int* n) { GetModelCount(n); }
UDSM_EXPORT void getmodelcount(int* n) { GetModelCount(n); }
UDSM_EXPORT void GetModelName(const int* iMod, char* out) {
  const ExportedMaterial* material = material_at(iMod);
  write_name(material != nullptr ? material->name : "", out);
}
UDSM_EXPORT void getmodelname_(const int* iMod, char* out) { GetModelName(iMod, out); }
UDSM_EXPORT void getmodelname(const int* iMod, char* out) { GetModelName(iMod, out); }
UDSM_COUNTS(GetParamCount, getparamcount, material->n_parameters)
UDSM_COUNTS(GetStateVarCount, getstatevarcount, material->n_state)
UDSM_NAMES(GetParamName, getparamname, parameter_names, n_parameters)
UDSM_NAMES(GetParamUnit, getparamunit, parameter_units, n_parameters)
UDSM_NAMES(GetStateVarName, getstatevarname, state_names, n_state)
UDSM_NAMES(GetStateVarUnit, getstatevarunit, state_units, n_state)
