#pragma once
// What the last Elastoplastic::solve did: reset when a solve starts and filled while it runs,
// so after a failed solve it holds what was reached.

#include <tuple>

#include "RecordField.hpp"

struct SolveDiagnostics {
  double alpha = 1.0;
  bool unload_reload = false;
  int pegasus_iterations = 0;
  int substeps_accepted = 0;
  int substeps_rejected = 0;
  int drift_iterations = 0;

  // Every field with what it means, in declaration order: the one list that the Python
  // attributes, as_dict and repr, and pickling walk.
  static constexpr auto fields() {
    return std::make_tuple(
        record_field("alpha", &SolveDiagnostics::alpha,
                     "Elastic fraction of the increment: 1 for a wholly elastic increment, 0 for plastic flow from "
                     "the start."),
        record_field("unload_reload", &SolveDiagnostics::unload_reload,
                     "True when the increment started on the yield surface and unloaded before reloading."),
        record_field("pegasus_iterations", &SolveDiagnostics::pegasus_iterations,
                     "Pegasus iterations of the search for alpha."),
        record_field("substeps_accepted", &SolveDiagnostics::substeps_accepted,
                     "Accepted substeps of the plastic part (0 for a wholly elastic increment)."),
        record_field("substeps_rejected", &SolveDiagnostics::substeps_rejected,
                     "Substep attempts rejected by the error control."),
        record_field("drift_iterations", &SolveDiagnostics::drift_iterations,
                     "Yield-surface drift-correction iterations summed over the increment."));
  }
};
