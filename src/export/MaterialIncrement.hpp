#pragma once
// One strain increment of an exported model, as both interfaces need it: the integrated stress
// and state from the start values and the tangent of the increment, in our conventions. The
// models live in a cache per thread (built on a thread's first call, rebuilt when the host's
// parameters change), so that calls from many threads share nothing and each call starts from
// the host's arrays alone.

#include <string>

#include "ExportedMaterial.hpp"
#include "Types.hpp"

class MaterialIncrement {
 public:
  // What the host gets back besides the arrays.
  struct Outcome {
    bool ok = true;
    bool plastic = false;
    std::string message;  // why it failed
  };

  // Integrates d_eps (ours: compression positive, engineering shear) from sigma_old and
  // state_old (n_state values) for the material at `index` of the library. parameters: the
  // host's n_host values, used when the material reads them from the host. tangent: null, or
  // the 6 x 6 tangent of the increment; components at and after n_active are not perturbed
  // (plane strain: 4) and their columns are the elastic ones. On failure sigma_new and
  // state_new hold the start values.
  static Outcome integrate(std::size_t index, const double* parameters, int n_host, const Vector6d& sigma_old,
                           const double* state_old, const Vector6d& d_eps, int n_active, Vector6d& sigma_new,
                           double* state_new, Matrix6d* tangent);

  // A buffer of at least m doubles of the calling thread's own, for the integrated state
  // before it is known to be good (valid until the thread's next call).
  static double* state_scratch(int m);

  // The elastic stiffness at sigma (ours) for the material at `index`.
  static Outcome elastic(std::size_t index, const double* parameters, int n_host, const Vector6d& sigma,
                         const double* state, Matrix6d& D_e);

  // Sets up the library's log on the first call when ABSTRACT_EXPORT_LOG asks for one (by
  // building the model at `index` with its parameters at export once); nothing otherwise.
  static void open_log(std::size_t index);

  // The threshold of the log: the environment variable ABSTRACT_EXPORT_LOG ("info", "debug",
  // ...), "none" (silent) when it is unset.
  static std::string log_severity();
};
