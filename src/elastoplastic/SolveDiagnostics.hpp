#pragma once
// What the last Elastoplastic::solve did: reset when a solve starts and filled while it runs,
// so after a failed solve it holds what was reached.

struct SolveDiagnostics {
  double alpha = 1.0;            // elastic fraction of the increment: 1 for a wholly elastic one
  bool unload_reload = false;    // started on the surface and unloaded before reloading
  int pegasus_iterations = 0;    // iterations of the search for alpha
  int substeps_accepted = 0;     // accepted substeps of the plastic part
  int substeps_rejected = 0;     // rejected substep attempts
  int drift_iterations = 0;      // drift-correction iterations summed over the increment
};
