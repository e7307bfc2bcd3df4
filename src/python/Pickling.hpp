#pragma once
// pickle and copy.deepcopy of the models: Python subclasses of Model / Elastic / Elastoplastic
// (the native base state plus the instance's __dict__) and the native reference models (their
// parameters, state variables and base state). A restored model continues a path bit-identically.

#include <pybind11/eigen.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "Elastoplastic.hpp"
#include "Logger.hpp"
#include "ModifiedCamClay.hpp"
#include "VonMises.hpp"

namespace pickling {

namespace py = pybind11;

// Version of the pickled layout; a different one is refused with a clear message.
inline constexpr int format_version = 1;

// Constructing a model re-initialises the process-wide log severity; unpickling must not.
class KeepLogSeverity {
 public:
  KeepLogSeverity() : logger(logging::Logger::get()) {
    if (logger) severity = logger->get_max_severity();
  }
  ~KeepLogSeverity() {
    if (logger) logger->set_max_severity(severity);
  }
  KeepLogSeverity(const KeepLogSeverity&) = delete;
  KeepLogSeverity& operator=(const KeepLogSeverity&) = delete;

 private:
  logging::Logger* logger;
  logging::Severity severity = logging::Severity::none;
};

inline py::tuple settings_state(const Settings& s) {
  return py::make_tuple(s.solver, s.method, s.FTOL, s.LTOL, s.STOL, s.EPS, s.DT_MIN, s.MAXITS_PEG, s.MAXITS_YSC,
                        s.NSUB);
}

inline Settings settings_from(const py::tuple& t) {
  Settings s;
  s.solver = t[0].cast<std::string>();
  s.method = t[1].cast<std::string>();
  s.FTOL = t[2].cast<double>();
  s.LTOL = t[3].cast<double>();
  s.STOL = t[4].cast<double>();
  s.EPS = t[5].cast<double>();
  s.DT_MIN = t[6].cast<double>();
  s.MAXITS_PEG = t[7].cast<int>();
  s.MAXITS_YSC = t[8].cast<int>();
  s.NSUB = t[9].cast<int>();
  return s;
}

// Everything a Model holds, member by member: the stress and strain increment that the next
// solve starts from, and the derived quantities (invariants, principal stresses, stiffness) as
// they are, since after an elastoplastic solve some of them are those of the last
// set_sigma_prime_tilde and recomputing them would change what the properties report.
inline py::dict base_state(const Model& m) {
  py::dict d;
  d["model_name"] = m.model_name;
  d["model_type"] = m.model_type;
  d["sigma_prime_tilde"] = m.sigma_prime_tilde;
  d["sigma_prime"] = m.sigma_prime;
  d["sigma_prime_shifted"] = m.sigma_prime_shifted;
  d["Delta_epsilon_tilde"] = m.Delta_epsilon_tilde;
  d["Delta_epsilon"] = m.Delta_epsilon;
  d["stress_shift"] = m.stress_shift;
  d["D"] = m.D;
  d["invariants"] = py::make_tuple(m.I_1, m.I_2, m.I_3, m.J_1, m.J_2, m.J_3);
  d["p_q"] = py::make_tuple(m.p_prime, m.p_prime_shifted, m.q, m.equivalent_stress, m.max_shear_stress);
  d["principal"] = py::make_tuple(m.sigma_1, m.sigma_2, m.sigma_3, m.principal_stress_matrix, m.principal_directions);
  d["lode"] = py::make_tuple(m.theta_c, m.theta_s, m.theta_s_bar);
  d["solved"] = m.solved;
  if (const auto* e = dynamic_cast<const Elastic*>(&m)) d["D_e"] = e->D_e;
  if (const auto* ep = dynamic_cast<const Elastoplastic*>(&m)) {
    d["settings"] = settings_state(ep->settings);
    const SolveDiagnostics& g = ep->diagnostics;
    d["diagnostics"] = py::make_tuple(g.alpha, g.unload_reload, g.pegasus_iterations, g.substeps_accepted,
                                      g.substeps_rejected, g.drift_iterations);
  }
  return d;
}

inline void restore_base_state(Model& m, const py::dict& d) {
  m.model_name = d["model_name"].cast<std::string>();
  m.model_type = d["model_type"].cast<std::string>();
  m.sigma_prime_tilde = d["sigma_prime_tilde"].cast<Vector6d>();
  m.sigma_prime = d["sigma_prime"].cast<Matrix3d>();
  m.sigma_prime_shifted = d["sigma_prime_shifted"].cast<Matrix3d>();
  m.Delta_epsilon_tilde = d["Delta_epsilon_tilde"].cast<Vector6d>();
  m.Delta_epsilon = d["Delta_epsilon"].cast<Matrix3d>();
  m.stress_shift = d["stress_shift"].cast<double>();
  m.D = d["D"].cast<Matrix6d>();
  const auto inv = d["invariants"].cast<py::tuple>();
  m.I_1 = inv[0].cast<double>();
  m.I_2 = inv[1].cast<double>();
  m.I_3 = inv[2].cast<double>();
  m.J_1 = inv[3].cast<double>();
  m.J_2 = inv[4].cast<double>();
  m.J_3 = inv[5].cast<double>();
  const auto pq = d["p_q"].cast<py::tuple>();
  m.p_prime = pq[0].cast<double>();
  m.p_prime_shifted = pq[1].cast<double>();
  m.q = pq[2].cast<double>();
  m.equivalent_stress = pq[3].cast<double>();
  m.max_shear_stress = pq[4].cast<double>();
  const auto principal = d["principal"].cast<py::tuple>();
  m.sigma_1 = principal[0].cast<double>();
  m.sigma_2 = principal[1].cast<double>();
  m.sigma_3 = principal[2].cast<double>();
  m.principal_stress_matrix = principal[3].cast<Matrix3d>();
  m.principal_directions = principal[4].cast<Matrix3d>();
  const auto lode = d["lode"].cast<py::tuple>();
  m.theta_c = lode[0].cast<double>();
  m.theta_s = lode[1].cast<double>();
  m.theta_s_bar = lode[2].cast<double>();
  m.solved = d["solved"].cast<bool>();
  if (auto* e = dynamic_cast<Elastic*>(&m)) e->D_e = d["D_e"].cast<Matrix6d>();
  if (auto* ep = dynamic_cast<Elastoplastic*>(&m)) {
    ep->set_settings(settings_from(d["settings"].cast<py::tuple>()));
    const auto g = d["diagnostics"].cast<py::tuple>();
    ep->diagnostics.alpha = g[0].cast<double>();
    ep->diagnostics.unload_reload = g[1].cast<bool>();
    ep->diagnostics.pegasus_iterations = g[2].cast<int>();
    ep->diagnostics.substeps_accepted = g[3].cast<int>();
    ep->diagnostics.substeps_rejected = g[4].cast<int>();
    ep->diagnostics.drift_iterations = g[5].cast<int>();
  }
}

inline py::dict instance_dict(const py::object& self) {
  // A plain native instance has no __dict__; an instance of a Python subclass has one.
  return py::hasattr(self, "__dict__") ? py::dict(self.attr("__dict__")) : py::dict();
}

inline void check_layout(const py::tuple& t, std::size_t size, const char* class_name) {
  if (t.size() != size || t[0].cast<int>() != format_version) {
    std::ostringstream message;
    message << "Cannot unpickle " << class_name << ": expected a state of layout version " << format_version
            << " with " << size << " items, got " << t.size() << " items.";
    throw std::runtime_error(message.str());
  }
}

// Pickling of a Python subclass of an abstract class: the C++ part is the trampoline Alias,
// default-constructed, then given the base state; the subclass's attributes come back through
// its __dict__.
template <class Class, class Alias>
auto python_subclass(const char* class_name) {
  return py::pickle(
      [](const py::object& self) {
        return py::make_tuple(format_version, base_state(self.cast<const Class&>()), instance_dict(self));
      },
      [class_name](const py::tuple& t) {
        check_layout(t, 3, class_name);
        std::unique_ptr<Class> model;
        {
          KeepLogSeverity keep;
          model = std::make_unique<Alias>();
        }
        restore_base_state(*model, t[1].cast<py::dict>());
        return std::make_pair(std::move(model), t[2].cast<py::dict>());
      });
}

// The constructor arguments of a native model and how to build it from them.
inline py::tuple parameters(const ModifiedCamClay& m) {
  return py::make_tuple(m.M, m.lambda, m.kappa, m.nu, m.G, m.e0, m.pc, m.updated_void_ratio);
}
// Target is the class itself or its trampoline (for an instance of a Python subclass).
template <class Target>
std::unique_ptr<Target> construct(const ModifiedCamClay*, const py::tuple& p) {
  return std::make_unique<Target>(p[0].cast<double>(), p[1].cast<double>(), p[2].cast<double>(),
                                           p[3].cast<double>(), p[4].cast<double>(), p[5].cast<double>(),
                                           p[6].cast<double>(), "none", p.size() > 7 && p[7].cast<bool>());
}
inline py::tuple parameters(const VonMises& m) { return py::make_tuple(m.E, m.nu, m.sigma_y, m.H); }
template <class Target>
std::unique_ptr<Target> construct(const VonMises*, const py::tuple& p) {
  return std::make_unique<Target>(p[0].cast<double>(), p[1].cast<double>(), p[2].cast<double>(),
                                    p[3].cast<double>());
}

// Pickling of a native model: constructor arguments, state variables, call counters, base
// state, and for an instance of a Python subclass its __dict__ (the C++ part is then the
// trampoline Alias, which calls the methods the subclass redefines).
template <class Class, class Alias>
auto native_model(const char* class_name) {
  return py::pickle(
      [](const py::object& self) {
        auto& model = self.cast<Class&>();
        const auto& c = model.counters;
        // The native state variables, read past any Python redefinition of the getter.
        VectorXd state = model.Class::get_state_variables();
        // None marks an instance of the native class itself; a Python subclass's instance has a __dict__.
        const bool subclass = !py::type::handle_of(self).is(py::type::of<Class>());
        return py::make_tuple(format_version, parameters(model), state, py::make_tuple(c.timing, c.calls, c.ns),
                              base_state(model), subclass ? py::object(instance_dict(self)) : py::object(py::none()));
      },
      [class_name](const py::tuple& t) {
        check_layout(t, 6, class_name);
        std::unique_ptr<Class> model;
        const bool subclass = !t[5].is_none();
        const py::dict attributes = subclass ? t[5].cast<py::dict>() : py::dict();
        {
          KeepLogSeverity keep;
          // pybind11 accepts only the trampoline for an instance of a Python subclass.
          if (subclass) {
            model = construct<Alias>(static_cast<const Class*>(nullptr), t[1].cast<py::tuple>());
          } else {
            model = construct<Class>(static_cast<const Class*>(nullptr), t[1].cast<py::tuple>());
          }
        }
        model->Class::set_state_variables(t[2].cast<VectorXd>());
        const auto counters = t[3].cast<py::tuple>();
        model->counters.timing = counters[0].cast<bool>();
        model->counters.calls = counters[1].cast<std::int64_t>();
        model->counters.ns = counters[2].cast<std::int64_t>();
        restore_base_state(*model, t[4].cast<py::dict>());
        return std::make_pair(std::move(model), attributes);
      });
}

}  // namespace pickling
