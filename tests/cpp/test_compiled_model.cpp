// CompiledModel through C function pointers, and the batch driver: a von Mises model written as
// C functions gives the native VonMises numbers to the last bit; a failing status names the
// function, the stress and the state and leaves the model unchanged; the batch driver gives
// the same numbers on any number of threads and records a failing point without stopping.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BatchDriver.hpp"
#include "CompiledModel.hpp"
#include "Interrupted.hpp"
#include "PathDriver.hpp"
#include "VonMises.hpp"

namespace {

// Parameters [E, nu, H, fail_above_q]; state [sigma_y]. The formulas of src/models/VonMises.cpp.
struct Components {
  // q2 is q squared; callers take the root themselves. The shears are read from one triangle of a
  // symmetric 3x3 tensor, so row and column storage read alike. Uniaxial xx = 200 gives d1 = 200,
  // d2 = 0, d3 = -200, hence q2 = 40000 and q = 200.
  double xx, yy, zz, xy, xz, yz, p, q2;
  explicit Components(const double* s) : xx(s[0]), yy(s[4]), zz(s[8]), xy(s[1]), xz(s[2]), yz(s[5]) {
    p = (xx + yy + zz) / 3.0;
    const double d1 = xx - yy, d2 = yy - zz, d3 = zz - xx;
    q2 = 0.5 * (d1 * d1 + d2 * d2 + d3 * d3) + 3.0 * (xy * xy + xz * xz + yz * yz);
  }
};

extern "C" std::int32_t vm_f(const double* sigma, const double* state, const double* par, double* f) {
  const double q = std::sqrt(Components(sigma).q2);
  *f = q - state[0];
  // f is written even when the status signals failure. Status 3 needs q strictly above the limit,
  // so a par[3] of 1e30 in effect switches failure off.
  return q > par[3] ? 3 : 0;
}

extern "C" std::int32_t vm_derivatives(const double* sigma, const double*, const double* par, double* a, double* b,
                                       double* H_s, double* B_s) {
  const Components c(sigma);
  const double q = std::sqrt(c.q2);
  // At q = 0 the division is impossible, so a and b keep whatever the caller put there.
  if (q > 0.0) {
    // t is twice n because q2 counts each shear once for its two symmetric tensor entries: dq/dxy
    // = 6 xy / (2 q) = 3 xy / q.
    const double n = 1.5 / q, t = 3.0 / q;
    const double values[9] = {n * (c.xx - c.p), t * c.xy, t * c.xz, t * c.xy,        n * (c.yy - c.p),
                              t * c.yz,         t * c.xz, t * c.yz, n * (c.zz - c.p)};
    for (int i = 0; i < 9; ++i) a[i] = b[i] = values[i];
  }
  // f falls by one for each unit of sigma_y, so B_s is H_s times -1.
  B_s[0] = -par[2];
  H_s[0] = par[2];
  return 0;
}

extern "C" std::int32_t vm_D_e(const double*, const double*, const double* par, double* D) {
  const double K = par[0] / (3.0 * (1.0 - 2.0 * par[1])), G = par[0] / (2.0 * (1.0 + par[1]));
  // Results are compared with the native model by ==, so rearranging a formula here can break the
  // test in the last bit. E = 2e5 and nu = 0.3 give about K = 166667, G = 76923, normal = 269231
  // and coupling = 115385.
  const double normal = G * 1.3333333333333333 + K, coupling = K - G * 0.6666666666666666;
  // Writes the 3x3 normal block and the shear diagonal, 12 of the 36 entries; the rest keep the
  // caller's values.
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) D[6 * i + j] = (i == j) ? normal : coupling;
    D[6 * (i + 3) + i + 3] = G;
  }
  return 0;
}

std::shared_ptr<const CompiledFunctions> von_mises_functions() {
  auto f = std::make_shared<CompiledFunctions>();
  f->model_name = "CompiledVonMises";
  f->compute_f = vm_f;
  f->compute_derivatives = vm_derivatives;
  f->compute_D_e = vm_D_e;
  // The plastic potential test appends the name of compute_g after these four entries, so their
  // number matters.
  f->function_names = {"vm_f", "vm_derivatives", "vm_D_e", ""};
  // Values are passed in the order of these names, and the C functions read them by index: par[2]
  // is H, state[0] is sigma_y.
  f->parameter_names = {"E", "nu", "H", "fail_above_q"};
  f->state_variable_names = {"sigma_y"};
  return f;
}

VectorXd values(std::initializer_list<double> list) {
  VectorXd v(static_cast<Eigen::Index>(list.size()));
  Eigen::Index i = 0;
  for (double x : list) v(i++) = x;
  return v;
}

// With n = 50 and gamma = 0.01 every row adds 2e-4 to column 3 and 4e-5 to column 0; the total
// strain does not depend on n.
PathMatrix shear_path(int n, double gamma) {
  PathMatrix path = PathMatrix::Zero(n, 6);
  path.col(3).setConstant(gamma / n);
  path.col(0).setConstant(0.2 * gamma / n);
  return path;
}

}  // namespace

TEST(CompiledModel, ReproducesTheNativeModelBitForBit) {
  for (const char* method : {"ModifiedEuler", "RKDP"}) {
    VonMises native(2.0e5, 0.3, 250.0, 1.0e4);
    // The native constructor takes the initial sigma_y = 250 before H, while the compiled model
    // receives it apart, as its state.
    CompiledModel compiled(von_mises_functions(), values({2.0e5, 0.3, 1.0e4, 1e30}), values({250.0}));
    native.settings.method = compiled.settings.method = method;
    PathMatrix s_native, s_compiled;
    StateMatrix x_native, x_compiled;
    PathDriver::integrate(native, shear_path(50, 0.01), s_native, x_native);
    PathDriver::integrate(compiled, shear_path(50, 0.01), s_compiled, x_compiled);
    // Without hardening above the initial 250 the comparison could pass on elastic steps alone.
    EXPECT_GT(x_native(49, 0), 280.0);  // it hardened
    EXPECT_TRUE((s_native.array() == s_compiled.array()).all()) << method;
    EXPECT_TRUE((x_native.array() == x_compiled.array()).all()) << method;
    EXPECT_EQ(native.counters.calls, compiled.counters.calls);
  }
}

TEST(CompiledModel, FailingStatusNamesFunctionStressAndStateAndChangesNothing) {
  CompiledModel model(von_mises_functions(), values({2.0e5, 0.3, 1.0e4, 300.0}), values({250.0}));
  const PathMatrix path = shear_path(50, 0.01);
  std::string message;
  Vector6d before;
  // The loop ends at the first increment that throws, so before holds the stress from just ahead
  // of the failed solve.
  for (Eigen::Index i = 0; i < path.rows() && message.empty(); ++i) {
    before = model.get_sigma_prime_tilde();
    model.set_Delta_epsilon_tilde(path.row(i).transpose());
    try {
      model.solve();
    } catch (const std::invalid_argument& e) {
      message = e.what();
    }
  }
  ASSERT_FALSE(message.empty());
  // rfind from position 0 can match only at the start, which makes this a prefix test that leaves
  // the printed stress values open.
  EXPECT_EQ(message.rfind("compute_f of CompiledVonMises (function 'vm_f') signalled failure with status 3 for "
                          "sigma_prime = [[",
                          0),
            0u)
      << message;
  EXPECT_NE(message.find("and state = ["), std::string::npos) << message;
  EXPECT_TRUE((model.get_sigma_prime_tilde().array() == before.array()).all());
  // sigma_y hardens from 250 along with q, and vm_f refuses q above 300, so the state kept must
  // not lie beyond that limit.
  EXPECT_LE(model.get_state_variables()(0), 300.0);
}

TEST(CompiledModel, WrongNumbersOfValuesAreRefused) {
  // Three parameters for four names, then two state values for one name.
  EXPECT_THROW(CompiledModel(von_mises_functions(), values({1.0, 0.3, 0.0}), values({1.0})), std::invalid_argument);
  EXPECT_THROW(CompiledModel(von_mises_functions(), values({1.0, 0.3, 0.0, 1.0}), values({1.0, 2.0})),
               std::invalid_argument);
}

TEST(CompiledModel, PlasticPotentialIsCalledOnlyWhenGiven) {
  // The shared table is handed out as const, so a copy is made to which the potential can be
  // added.
  auto with_g = std::make_shared<CompiledFunctions>(*von_mises_functions());
  with_g->compute_g = vm_f;  // associated: g = f
  with_g->function_names.push_back("vm_g");
  CompiledModel model(with_g, values({2.0e5, 0.3, 1.0e4, 300.0}), values({250.0}));
  Matrix3d sigma = Matrix3d::Zero();
  sigma(0, 0) = 200.0;
  EXPECT_TRUE(model.has_plastic_potential());
  // Uniaxial 200 gives q = 200 and g = 200 - 150 = 50 exactly; the 400 set next exceeds the limit
  // of 300 and yields status 3.
  EXPECT_EQ(model.compute_g(sigma, values({150.0})), 50.0);
  sigma(0, 0) = 400.0;  // the status of the function names it as the potential
  try {
    model.compute_g(sigma, values({150.0}));
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()).rfind("compute_g of CompiledVonMises (function 'vm_g') signalled failure", 0), 0u)
        << e.what();
  }
  CompiledModel without(von_mises_functions(), values({2.0e5, 0.3, 1.0e4, 300.0}), values({250.0}));
  EXPECT_FALSE(without.has_plastic_potential());
  EXPECT_THROW(without.compute_g(sigma, values({150.0})), std::logic_error);
  // compute_g stays set, so the refusal must come from the missing name.
  with_g->function_names.pop_back();  // a potential without its name
  EXPECT_THROW(CompiledModel(with_g, values({2.0e5, 0.3, 1.0e4, 300.0}), values({250.0})), std::invalid_argument);
}

// All points follow one path but harden at their own rate, H = 1e4 (k + 1), so results written to
// the wrong point would show in the numbers.
TEST(BatchDriver, SameNumbersOnAnyNumberOfThreadsAndFailuresStayWithTheirPoint) {
  const int P = 9, n = 40;
  const PathMatrix path = shear_path(n, 0.01);
  std::vector<double> reference_stresses;
  for (unsigned threads : {1u, 2u, 4u}) {
    std::vector<std::unique_ptr<CompiledModel>> models;
    std::vector<BatchDriver::Point> points;
    for (int k = 0; k < P; ++k) {
      // Point 4 fails once q passes 300; the others never do.
      models.push_back(std::make_unique<CompiledModel>(von_mises_functions(),
                                                       values({2.0e5, 0.3, 1.0e4 * (k + 1), k == 4 ? 300.0 : 1e30}),
                                                       values({250.0})));
      // A point holds raw pointers, so models and path must outlive the integrate call. The
      // unique_ptr keeps each model at its address while the vector grows.
      points.push_back({models.back().get(), path.data(), true});
    }
    // NAN marks rows that were never written. Component c of row i of point k sits at (k * n + i)
    // * 6 + c, so point 3 starts at 720.
    std::vector<double> stresses(P * n * 6, NAN), states(P * n, NAN);
    const auto failures = BatchDriver::integrate(points, n, 1, stresses.data(), states.data(), threads,
                                                 [](std::size_t, Eigen::Index&) {});
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].point, 4u);
    // An increment above zero means the point completed some rows before q passed 300.
    EXPECT_GT(failures[0].increment, 0);
    EXPECT_THROW(std::rethrow_exception(failures[0].error), std::invalid_argument);
    EXPECT_TRUE(std::isnan(stresses[(4 * n + failures[0].increment) * 6]));
    for (int k : {3, 5}) {  // neighbours are complete and equal to a path on their own
      CompiledModel alone(von_mises_functions(), values({2.0e5, 0.3, 1.0e4 * (k + 1), 1e30}), values({250.0}));
      PathMatrix s;
      StateMatrix x;
      PathDriver::integrate(alone, path, s, x);
      for (int i = 0; i < n * 6; ++i) EXPECT_EQ(stresses[k * n * 6 + i], s.data()[i]);
    }
    // The single-thread run comes first and becomes the reference. Its NaN entries are skipped
    // because NaN never compares equal, even to itself.
    if (reference_stresses.empty()) reference_stresses = stresses;
    for (std::size_t i = 0; i < stresses.size(); ++i) {
      if (!std::isnan(reference_stresses[i])) EXPECT_EQ(stresses[i], reference_stresses[i]);
    }
  }
}

TEST(BatchDriver, FatalErrorStopsEveryThreadAndIsRethrown) {
  const int P = 6, n = 20;
  const PathMatrix path = shear_path(n, 0.01);
  std::vector<std::unique_ptr<CompiledModel>> models;
  std::vector<BatchDriver::Point> points;
  for (int k = 0; k < P; ++k) {
    models.push_back(
        std::make_unique<CompiledModel>(von_mises_functions(), values({2.0e5, 0.3, 1.0e4, 1e30}), values({250.0})));
    // Only point 2 carries false. In the test above every point is true and the neighbours get
    // complete rows although the serial callback does nothing.
    points.push_back({models.back().get(), path.data(), k != 2});
  }
  std::vector<double> stresses(P * n * 6), states(P * n);
  auto serial = [](std::size_t, Eigen::Index&) { throw std::runtime_error("interrupted"); };
  // An exception_ptr shows its type only when rethrown, so the predicate rethrows and catches; it
  // calls a runtime_error fatal and nothing else.
  auto fatal = [](const std::exception_ptr& e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::runtime_error&) {
      return true;
    } catch (...) {
      return false;
    }
  };
  // The three calls reuse the same models wherever the previous run left them, which is harmless
  // because only the exception is checked, not the numbers.
  EXPECT_THROW(BatchDriver::integrate(points, n, 1, stresses.data(), states.data(), 2, serial, fatal),
               std::runtime_error);
  // Interrupted is always fatal; so is whatever the interrupt check throws.
  auto interrupted = [](std::size_t, Eigen::Index&) { throw Interrupted(); };
  EXPECT_THROW(BatchDriver::integrate(points, n, 1, stresses.data(), states.data(), 2, interrupted), Interrupted);
  auto nothing = [](std::size_t, Eigen::Index&) {};
  auto check = [] { throw Interrupted(); };
  // The empty braces stand in for the fatal predicate so that check can be passed after it; the
  // serial callback does nothing, so the Interrupted comes from check.
  EXPECT_THROW(BatchDriver::integrate(points, n, 1, stresses.data(), states.data(), 1, nothing, {}, check),
               Interrupted);
}
