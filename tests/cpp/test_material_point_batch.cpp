// The material-point batch: solves and tangents of many points against the same model solved
// directly, the same numbers on any number of threads, the failing point named, interrupts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "MaterialPointBatch.hpp"
#include "VonMises.hpp"
#include "Voigt.hpp"

namespace {

// Builds one model per material point, runs the batch over flat arrays with six stress or strain
// components per point, and compares the outcome with a VonMises model driven on its own. `Points`
// supplies the inputs, `Batch` owns the models, and `Results` holds what solve writes and tangent
// then takes as input, which is why `run` calls them in that order. Other tests replace the
// increments, flags or models to reach resting points, failures and interrupts.
constexpr double E = 1000.0, NU = 0.3, SIGMA_Y = 1.0, H = 50.0;

// Von Mises that refuses strain increments whose largest component exceeds a limit.
class Refusing : public VonMises {
 public:
  // (E, NU, ... inside the class would name the base class's members)
  explicit Refusing(double limit) : VonMises(1000.0, 0.3, 1.0, 50.0), limit(limit) {}
  // Throws before the base class does any work, so the failure surfaces in the middle of a batch
  // solve. The comparison is strict: a component equal to the limit is still accepted.
  Matrix6d compute_D_e(Matrix3d sigma, Matrix3d d_eps) override {
    if (d_eps.cwiseAbs().maxCoeff() > limit) throw std::invalid_argument("increment too large");
    return VonMises::compute_D_e(sigma, d_eps);
  }
  double limit;
};

struct Points {
  explicit Points(std::size_t n, unsigned seed = 1) : n(n), sigma(6 * n, 0.0), state(n, SIGMA_Y), d_eps(6 * n) {
    std::srand(seed);
    // Maps rand() onto -2e-3 to 2e-3: a draw of 0 gives -2e-3 and RAND_MAX gives 2e-3.
    for (double& e : d_eps) e = 2e-3 * (2.0 * std::rand() / RAND_MAX - 1.0);
    // Every fourth point stays well inside the elastic range.
    for (std::size_t k = 0; k < n; k += 4) {
      // Components shrink to at most 2e-5, which with E = 1000 means stresses of a few hundredths
      // against a yield stress of 1.
      for (int i = 0; i < 6; ++i) d_eps[6 * k + i] *= 1e-2;
    }
  }
  std::size_t n;
  std::vector<double> sigma, state, d_eps;
};

struct Batch {
  Batch(std::size_t n, unsigned threads) {
    for (std::size_t k = 0; k < n; ++k) {
      owned.push_back(std::make_unique<VonMises>(E, NU, SIGMA_Y, H));
      // The raw pointer survives a reallocation of `owned`, because that moves the unique_ptr and
      // not the model it points to.
      models.push_back(owned.back().get());
    }
    batch = std::make_unique<MaterialPointBatch>(models, 1, true, threads);
  }
  std::vector<std::unique_ptr<Elastoplastic>> owned;
  std::vector<Elastoplastic*> models;
  // Declared last so that it is destroyed first, while the models behind its raw pointers still
  // exist.
  std::unique_ptr<MaterialPointBatch> batch;
};

struct Results {
  explicit Results(std::size_t n)
      : sigma(6 * n),
        state(n),
        plastic(n),
        D_e(36 * n),
        path(3 * n),
        tangents(36 * n),
        was_yielding(n, 0),
        last(6 * n, 0.0) {}
  std::vector<double> sigma, state;
  std::vector<std::uint8_t> plastic;
  std::vector<std::int32_t> path;
  std::vector<double> D_e, tangents;
  std::vector<std::uint8_t> was_yielding;
  std::vector<double> last;
};

Results run(MaterialPointBatch& batch, const Points& p, MaterialPointBatch::Tangent kind,
            const std::vector<int>& active = {0, 1, 2, 3, 4, 5}) {
  Results r(p.n);
  batch.solve(p.sigma.data(), p.state.data(), p.d_eps.data(), r.sigma.data(), r.state.data(), r.plastic.data(),
              r.D_e.data(), r.path.data());
  batch.tangent(kind, 1e-6, active, p.sigma.data(), p.state.data(), p.d_eps.data(), r.sigma.data(), r.state.data(),
                r.plastic.data(), r.D_e.data(), r.path.data(), r.was_yielding.data(), r.last.data(), r.tangents.data());
  return r;
}

// The stress after the increment, and the yield stress in `sigma_y`.
Vector6d solve_directly(const Vector6d& sigma, double& sigma_y, const Vector6d& d_eps) {
  // A fresh model for each call starts from the yield stress passed in, so no state leaks between
  // points or between the two sides of a difference.
  VonMises model(E, NU, sigma_y, H);
  model.set_sigma_prime_tilde(sigma);
  model.set_Delta_epsilon_tilde(d_eps);
  model.solve();
  // Hands the updated yield stress back through the reference; the caller compares it with the
  // starting value to see whether the increment was plastic.
  sigma_y = model.get_state_variables()(0);
  return model.get_sigma_prime_tilde();
}

// Drops the updated yield stress in a local, so both sides of a central difference start from
// SIGMA_Y.
Vector6d solve_directly(const Vector6d& sigma, const Vector6d& d_eps) {
  double sigma_y = SIGMA_Y;
  return solve_directly(sigma, sigma_y, d_eps);
}

}  // namespace

TEST(MaterialPointBatch, SolvesAndTangentsMatchTheModelSolvedDirectly) {
  const Points p(40);
  Batch b(p.n, 1);
  const Results r = run(*b.batch, p, MaterialPointBatch::Tangent::consistent);
  int plastic = 0;
  for (std::size_t k = 0; k < p.n; ++k) {
    const Vector6d sigma = Eigen::Map<const Vector6d>(p.sigma.data() + 6 * k);
    const Vector6d d_eps = Eigen::Map<const Vector6d>(p.d_eps.data() + 6 * k);
    double sigma_y = SIGMA_Y;
    const Vector6d expected = solve_directly(sigma, sigma_y, d_eps);
    // Compared exactly, without a tolerance: the batch has to reproduce the single model's
    // arithmetic, not just approximate it.
    EXPECT_EQ(Vector6d(Eigen::Map<const Vector6d>(r.sigma.data() + 6 * k)), expected) << "point " << k;
    EXPECT_EQ(r.state[k], sigma_y);
    // with hardening, every plastic increment raises the yield stress
    EXPECT_EQ(r.plastic[k] != 0, sigma_y != SIGMA_Y) << "point " << k;
    // Adds the flags themselves, so the counts checked after the loop rely on a flag being 0 or 1.
    plastic += r.plastic[k];
    // The tangent against central differences of the direct solve.
    const Eigen::Map<const Eigen::Matrix<double, 6, 6, Eigen::RowMajor>> D(r.tangents.data() + 36 * k);
    // Tiny beside increments of up to 2e-3, yet rounding of about 1e-16 in stresses near 1,
    // divided by 2e-8, still leaves an error of only about 1e-8.
    const double h = 1e-8;
    for (int j = 0; j < 6; ++j) {
      Vector6d up = d_eps, down = d_eps;
      up(j) += h;
      down(j) -= h;
      const Vector6d column = (solve_directly(sigma, up) - solve_directly(sigma, down)) / (2 * h);
      EXPECT_LT((D.col(j) - column).cwiseAbs().maxCoeff(), 1e-3 * E) << "point " << k << ", column " << j;
    }
  }
  // Ten of the 40 points (0, 4, ... 36) were scaled down to stay elastic, which leaves 30 that may
  // yield. The bounds are loose because the rand() sequence depends on the C library.
  EXPECT_GE(plastic, 20);
  EXPECT_LE(plastic, 35);
  // one trial per point and one perturbation per component of each plastic point
  EXPECT_EQ(b.batch->solves(), p.n + 6u * plastic);
}

TEST(MaterialPointBatch, ItsSolvesLeaveTheStressMeasuresToTheirFirstReader) {
  // Nobody reads a batch model's derived measures between its calls: the solves and the
  // perturbed solves of the tangent leave them stale, and a getter then gives those of the
  // stress the model holds, as a model given that stress eagerly has them.
  const Points p(8);
  Batch b(p.n, 1);
  std::vector<double> before(p.n);
  for (std::size_t k = 0; k < p.n; ++k) {
    b.models[k]->set_sigma_prime_tilde(Vector6d::Constant(7.0));  // q of a hydrostatic stress: 0
    before[k] = b.models[k]->q;
  }
  run(*b.batch, p, MaterialPointBatch::Tangent::consistent);
  for (std::size_t k = 0; k < p.n; ++k) {
    Elastoplastic& model = *b.models[k];
    EXPECT_EQ(model.q, before[k]) << "point " << k;
    VonMises reference(E, NU, SIGMA_Y, H);
    reference.set_sigma_prime_tilde(model.get_sigma_prime_tilde());
    EXPECT_GT(reference.q, 0.0) << "point " << k;
    EXPECT_EQ(model.get_q(), reference.q) << "point " << k;
    EXPECT_EQ(model.sigma_1, reference.sigma_1) << "point " << k;
    EXPECT_EQ(model.theta_c, reference.theta_c) << "point " << k;
  }
}

TEST(MaterialPointBatch, SolveNowOfOnePointGivesWhatSolveGives) {
  const Points p(40, 3);
  Batch all(p.n, 1), one(p.n, 1);
  const Results r = run(*all.batch, p, MaterialPointBatch::Tangent::elastic);
  Results s(p.n);
  for (std::size_t k = 0; k < p.n; ++k) {
    one.batch->solve_now(k, p.sigma.data(), p.state.data(), p.d_eps.data(), s.sigma.data(), s.state.data(),
                         s.plastic.data(), s.D_e.data(), s.path.data());
  }
  EXPECT_EQ(s.sigma, r.sigma);
  EXPECT_EQ(s.state, r.state);
  EXPECT_EQ(s.plastic, r.plastic);
  EXPECT_EQ(s.D_e, r.D_e);
  EXPECT_EQ(s.path, r.path);
  EXPECT_EQ(one.batch->solves(), p.n);
  // A failing point throws its model's own exception, not a PointFailure.
  Refusing refusing(1e-6);
  MaterialPointBatch single({&refusing}, 1, false, 1);
  EXPECT_THROW(single.solve_now(0, p.sigma.data(), p.state.data(), p.d_eps.data(), s.sigma.data(), s.state.data(),
                                s.plastic.data(), s.D_e.data(), s.path.data()),
               std::invalid_argument);
}

TEST(MaterialPointBatch, ThreadsChangeNoNumber) {
  const Points p(1000, 7);
  for (auto kind : {MaterialPointBatch::Tangent::consistent, MaterialPointBatch::Tangent::continuum}) {
    Batch one(p.n, 1), three(p.n, 3);
    // Only components 0, 1 and 3 are active. `tangents` starts at zero, so entries the batch
    // leaves alone still compare equal.
    const Results a = run(*one.batch, p, kind, {0, 1, 3});
    const Results b = run(*three.batch, p, kind, {0, 1, 3});
    EXPECT_EQ(a.sigma, b.sigma);
    EXPECT_EQ(a.state, b.state);
    EXPECT_EQ(a.plastic, b.plastic);
    EXPECT_EQ(a.tangents, b.tangents);
    // and again on the same batch (the parked workers take the next job)
    const Results c = run(*three.batch, p, kind, {0, 1, 3});
    EXPECT_EQ(a.tangents, c.tangents);
  }
}

// Von Mises that notes the threads its stiffness was asked for on (once or more per solve).
class ThreadNoting : public VonMises {
 public:
  ThreadNoting() : VonMises(1000.0, 0.3, 1.0, 50.0) {}
  Matrix6d compute_D_e(Matrix3d sigma, Matrix3d d_eps) override {
    const std::thread::id id = std::this_thread::get_id();
    if (std::find(threads.begin(), threads.end(), id) == threads.end()) threads.push_back(id);
    return VonMises::compute_D_e(sigma, d_eps);
  }
  std::vector<std::thread::id> threads;  // only this point's thread writes it
};

TEST(MaterialPointBatch, EachPointStaysOnOneThreadInEveryCall) {
  const Points p(600, 5);
  std::vector<std::unique_ptr<ThreadNoting>> owned;
  std::vector<Elastoplastic*> models;
  for (std::size_t k = 0; k < p.n; ++k) {
    owned.push_back(std::make_unique<ThreadNoting>());
    models.push_back(owned.back().get());
  }
  MaterialPointBatch batch(models, 1, true, 4);
  for (int call = 0; call < 4; ++call) {
    run(batch, p, call % 2 ? MaterialPointBatch::Tangent::consistent : MaterialPointBatch::Tangent::continuum);
  }
  std::vector<std::thread::id> seen;
  for (std::size_t k = 0; k < p.n; ++k) {
    ASSERT_EQ(owned[k]->threads.size(), 1u) << "point " << k;
    if (std::find(seen.begin(), seen.end(), owned[k]->threads[0]) == seen.end()) seen.push_back(owned[k]->threads[0]);
  }
  EXPECT_EQ(seen.size(), 4u);  // and all four threads took part
}

TEST(MaterialPointBatch, AtRestAPointThatWasYieldingRepeatsItsLastIncrement) {
  Points p(2);
  std::fill(p.d_eps.begin(), p.d_eps.end(), 0.0);
  Batch b(p.n, 1);
  Results r(p.n);
  // The flag is the only difference between the two points, since both get the same last increment
  // below.
  r.was_yielding = {1, 0};
  // The components sum to zero, so there is no volume change. The elastic axial stress deviator
  // would be 1000 / 1.3 * 3e-3, about 2.3, giving q of about 3.5, well past the yield stress of 1.
  const Vector6d last = (Vector6d() << 3e-3, -1.5e-3, -1.5e-3, 0, 0, 0).finished();
  for (std::size_t k = 0; k < 2; ++k) Eigen::Map<Vector6d>(r.last.data() + 6 * k) = last;
  b.batch->solve(p.sigma.data(), p.state.data(), p.d_eps.data(), r.sigma.data(), r.state.data(), r.plastic.data(),
                 r.D_e.data(), r.path.data());
  EXPECT_EQ(r.plastic, (std::vector<std::uint8_t>{0, 0}));
  b.batch->tangent(MaterialPointBatch::Tangent::consistent, 1e-6, {0, 1, 2, 3, 4, 5}, p.sigma.data(), p.state.data(),
                   p.d_eps.data(), r.sigma.data(), r.state.data(), r.plastic.data(), r.D_e.data(), r.path.data(),
                   r.was_yielding.data(), r.last.data(), r.tangents.data());
  using Row6d = Eigen::Matrix<double, 6, 6, Eigen::RowMajor>;
  const Row6d yielding = Eigen::Map<const Row6d>(r.tangents.data());
  const Row6d resting = Eigen::Map<const Row6d>(r.tangents.data() + 36);
  // Taken from point 1 but valid for both, as their models share the same parameters. Isotropic
  // elasticity gives an axial entry of about 1346, so the bound below is about 1077.
  const Row6d elastic = Eigen::Map<const Row6d>(r.D_e.data() + 36);
  EXPECT_EQ(resting, elastic);
  // the axial stiffness of a yielding point is far below the elastic one
  EXPECT_LT(yielding(0, 0), 0.8 * elastic(0, 0));
}

TEST(MaterialPointBatch, TheLowestFailingPointIsReported) {
  const std::size_t n = 600;
  for (unsigned threads : {1u, 2u, 4u}) {
    std::vector<std::unique_ptr<Elastoplastic>> owned;
    std::vector<Elastoplastic*> models;
    for (std::size_t k = 0; k < n; ++k) {
      owned.push_back(std::make_unique<Refusing>(1e-3));
      models.push_back(owned.back().get());
    }
    MaterialPointBatch batch(models, 1, true, threads);
    Points p(n);
    std::fill(p.d_eps.begin(), p.d_eps.end(), 1e-4);
    // Two points exceed the limit of 1e-3, one in the middle and one at the very end; the other
    // increments stay at 1e-4.
    p.d_eps[6 * 517] = 5e-3;
    p.d_eps[6 * 599 + 2] = 5e-3;
    Results r(n);
    try {
      batch.solve(p.sigma.data(), p.state.data(), p.d_eps.data(), r.sigma.data(), r.state.data(), r.plastic.data(),
                  r.D_e.data(), r.path.data());
      FAIL() << "no failure reported";
    } catch (const MaterialPointBatch::PointFailure& failure) {
      // 599 may not have been reached: the others stop at the first failure they see
      EXPECT_TRUE(failure.point == 517u || failure.point == 599u) << failure.point;
      // A single thread meets 517 before 599, so here the answer is fixed.
      if (threads == 1) EXPECT_EQ(failure.point, 517u);
      // The failure carries the model's own exception as an exception_ptr, and rethrowing it shows
      // that its type was kept.
      EXPECT_THROW(std::rethrow_exception(failure.error), std::invalid_argument);
    }
  }
}

TEST(MaterialPointBatch, AnInterruptStopsEveryThread) {
  const Points p(20000);
  for (unsigned threads : {1u, 2u}) {
    Batch b(p.n, threads);
    Results r(p.n);
    std::atomic<int> asked{0};
    const auto interrupt = [&] {
      ++asked;
      throw std::runtime_error("interrupted");
    };
    // The calling thread asks every 20 ms: a batch that takes longer than that is stopped.
    std::vector<double> big(6 * p.n);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = p.d_eps[i] * 50.0;
    EXPECT_THROW(b.batch->tangent(MaterialPointBatch::Tangent::consistent, 1e-6, {0, 1, 2, 3, 4, 5}, p.sigma.data(),
                                  p.state.data(), big.data(), r.sigma.data(), r.state.data(),
                                  std::vector<std::uint8_t>(p.n, 1).data(), r.D_e.data(), nullptr,
                                  r.was_yielding.data(), r.last.data(), r.tangents.data(), interrupt),
                 std::runtime_error);
    EXPECT_LT(b.batch->solves(), 6u * p.n);
  }
}

// The batch takes each point's step through its stepper: a stepper that redefines the solve
// (as a binding's does for a class that redefines solving) is used, and one that needs the
// calling thread keeps every point there.
TEST(MaterialPointBatch, PointsAreSteppedThroughTheirSteppers) {
  struct Halving : ModelStepper {
    using ModelStepper::ModelStepper;
    void step(const Vector6d& d_eps) override {
      ++steps;
      ModelStepper::step(0.5 * d_eps);
    }
    bool runs_natively() const override { return false; }
    int steps = 0;
  };
  const std::size_t n = 40;
  std::vector<std::unique_ptr<VonMises>> models, references;
  std::vector<std::unique_ptr<Halving>> steppers;
  std::vector<ModelStepper*> pointers;
  std::vector<Elastoplastic*> reference_pointers;
  for (std::size_t k = 0; k < n; ++k) {
    models.push_back(std::make_unique<VonMises>(E, NU, SIGMA_Y, H));
    steppers.push_back(std::make_unique<Halving>(*models.back()));
    pointers.push_back(steppers.back().get());
    references.push_back(std::make_unique<VonMises>(E, NU, SIGMA_Y, H));
    reference_pointers.push_back(references.back().get());
  }
  MaterialPointBatch batch(pointers, 4);
  EXPECT_FALSE(batch.runs_in_parallel());
  EXPECT_EQ(batch.thread_count(), 1u);
  Points p(n);
  Results r(n);
  batch.solve(p.sigma.data(), p.state.data(), p.d_eps.data(), r.sigma.data(), r.state.data(), r.plastic.data(),
              r.D_e.data(), r.path.data());
  Points halved = p;
  for (double& e : halved.d_eps) e *= 0.5;
  MaterialPointBatch reference(reference_pointers, 1, true, 1);
  Results expected(n);
  reference.solve(halved.sigma.data(), halved.state.data(), halved.d_eps.data(), expected.sigma.data(),
                  expected.state.data(), expected.plastic.data(), expected.D_e.data(), expected.path.data());
  for (const auto& s : steppers) EXPECT_EQ(s->steps, 1);
  EXPECT_EQ(r.sigma, expected.sigma);
  EXPECT_EQ(r.state, expected.state);
}

TEST(MaterialPointBatch, SteppersOfTheSameModelOrOfNoneAreRefused) {
  VonMises model(E, NU, SIGMA_Y, H);
  ModelStepper a(model), b(model);
  EXPECT_THROW(MaterialPointBatch({&a, &b}, 1), std::invalid_argument);
  EXPECT_THROW(MaterialPointBatch(std::vector<ModelStepper*>{}, 1), std::invalid_argument);
}
