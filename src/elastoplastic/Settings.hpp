#pragma once
// Integration settings of an elastoplastic model: solver and scheme names and tolerances.

#include <string>

struct Settings {
  std::string solver = "Explicit";       // only "Explicit" is implemented
  std::string method = "ModifiedEuler";  // "ModifiedEuler" or "RKDP"
  double FTOL = 1e-8;                    // tolerance on the yield function
  double LTOL = 1e-6;                    // tolerance of the unload-reload test
  double STOL = 1e-4;                    // relative error tolerance of a substep
  double EPS = 1e-16;                    // lower bound of a substep's relative error
  double DT_MIN = 1e-6;                  // smallest pseudo-time substep
  int MAXITS_PEG = 10;                   // Pegasus iterations
  int MAXITS_YSC = 30;                   // yield-surface drift correction iterations
  int NSUB = 10;                         // subdivisions when refining the bounds on alpha
};
