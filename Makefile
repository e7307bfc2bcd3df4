# `make example` and `make test` set everything up on a fresh machine: Debian packages,
# a virtual environment in .venv with the package installed, the C++ test build.
# Later runs rebuild only what changed.

VENV   := .venv
PY     := $(VENV)/bin/python
PIP    := $(VENV)/bin/pip
CMAKE  := $(VENV)/bin/cmake
APT_PACKAGES := g++ libeigen3-dev libgtest-dev
PY_BUILD_DEPS := scikit-build-core==0.11.6 pybind11==3.1.0 cmake ninja
# Every optional extra of pyproject.toml (lab, jit, dask, fe, docs, test): `make` sets up everything.
PY_DEPS := numpy scipy pytest matplotlib mypy pandas numba "dask[distributed]" tqdm felupe meshio \
           sphinx hypothesis
SOURCES := $(shell find src python -type f -not -name '*.pyc') CMakeLists.txt pyproject.toml
CPP_TEST_SOURCES := $(shell find tests/cpp -type f)

.PHONY: all example test test-cpp test-asan test-python test-python-asan install deps clean

all: install

$(VENV)/.apt:
	@if ! dpkg -s $(APT_PACKAGES) >/dev/null 2>&1; then \
	  echo "Installing Debian packages: $(APT_PACKAGES)"; \
	  SUDO=$$( [ "$$(id -u)" = 0 ] || echo sudo ); \
	  $$SUDO apt-get update && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y $(APT_PACKAGES); \
	fi
	@mkdir -p $(VENV) && touch $@

# Re-run when the dependency lists here change (pip skips what is already satisfied).
$(VENV)/.deps: $(VENV)/.apt Makefile
	python3 -m venv $(VENV)
	$(PIP) install --quiet --upgrade pip
	$(PIP) install --quiet $(PY_BUILD_DEPS) $(PY_DEPS)
	touch $@

deps: $(VENV)/.deps

# --no-build-isolation keeps the CMake build tree in build/ valid between runs, so a
# second install compiles only what changed.
$(VENV)/.installed: $(VENV)/.deps $(SOURCES)
	$(PIP) install --quiet --no-build-isolation --no-deps .
	touch $@

install: $(VENV)/.installed

build/cpp/build.ninja: $(VENV)/.deps
	$(CMAKE) -S . -B build/cpp -G Ninja -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV))/bin/ninja \
	  -DABSTRACT_BUILD_PYTHON=OFF -DABSTRACT_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=Release

test-cpp: build/cpp/build.ninja
	$(CMAKE) --build build/cpp
	cd build/cpp && ../../$(VENV)/bin/ctest --output-on-failure

test-python: install
	cd tests/python && ../../$(PY) -m pytest -c ../../pyproject.toml --rootdir ../..

# The C++ tests again, built with AddressSanitizer + UndefinedBehaviorSanitizer (Debug, so
# Eigen's bounds assertions are on too; -O1 keeps it quick).
build/asan/build.ninja: $(VENV)/.deps
	$(CMAKE) -S . -B build/asan -G Ninja -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV))/bin/ninja \
	  -DABSTRACT_BUILD_PYTHON=OFF -DABSTRACT_BUILD_TESTS=ON -DABSTRACT_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS_DEBUG="-g -O1"

SANITIZER_ENV := ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
                 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

test-asan: build/asan/build.ninja
	$(SANITIZER_ENV) $(CMAKE) --build build/asan
	cd build/asan && $(SANITIZER_ENV) ../../$(VENV)/bin/ctest --output-on-failure

# The Python tests of the bindings (tests/python/test_*.py; the workbench's under lab/ are left
# out) on extension modules built with the same sanitizers in build/asan-python, put first on the
# path. The interpreter is not instrumented, so the ASan runtime is preloaded, with libstdc++ so
# that its interception of C++ throws finds the real one; Python's own allocations are not
# leak-checked. Not part of `make test`: the instrumented build of the modules is the slow part.
ASAN_PYTHON_DIR := build/asan-python
build/asan-python/build.ninja: $(VENV)/.deps
	$(CMAKE) -S . -B $(ASAN_PYTHON_DIR) -G Ninja -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV))/bin/ninja \
	  -DABSTRACT_BUILD_PYTHON=ON -DABSTRACT_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
	  -DPython_EXECUTABLE=$(abspath $(PY)) -Dpybind11_DIR=$$($(PY) -m pybind11 --cmakedir)

test-python-asan: install build/asan-python/build.ninja
	$(CMAKE) --build $(ASAN_PYTHON_DIR)
	cd tests/python && LD_PRELOAD="$$(g++ -print-file-name=libasan.so) $$(g++ -print-file-name=libstdc++.so)" \
	  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  PYTHONPATH=$(abspath $(ASAN_PYTHON_DIR))/src/python ../../$(PY) -m pytest -c ../../pyproject.toml --rootdir ../.. \
	  -q test_*.py

test: test-cpp test-asan test-python

EXAMPLES := examples/stress_state.py examples/linear_elastic.py examples/modified_cam_clay_undrained.py examples/triaxial_lab.py examples/compiled_model.py \
            examples/thick_cylinder.py examples/plane_strain_block.py

example: install
	@for script in $(EXAMPLES); do echo "== $$script"; $(PY) $$script || exit 1; done

# Fit of Modified Cam Clay to the synthetic lab tests of examples/data on a local Dask cluster
# (about half a minute on an idle 2-core machine; writes calibrate_mcc.png).
.PHONY: example-calibration
example-calibration: install
	$(PY) examples/calibrate_mcc.py

# Finite-element examples with felupe: the thick cylinder (also in `make example`) and the strip
# footing mesh refinement (several minutes).
.PHONY: fe-examples
fe-examples: install
	$(PY) examples/thick_cylinder.py
	$(PY) examples/strip_footing.py

# Timings of the Python, NumPy and native paths (benchmarks/README.md); not part of `make test`.
.PHONY: benchmark
benchmark: install
	$(PY) -m benchmarks.run

# A study of 200 element tests in process against two Dask worker processes.
.PHONY: benchmark-dask
benchmark-dask: install
	$(PY) -m benchmarks.study_dask

# Cost of the per-solve diagnostics: the same sources built without them, side by side
# (benchmarks/README.md); not part of `make test`.
.PHONY: benchmark-diagnostics
benchmark-diagnostics: install
	$(PIP) install --quiet --no-build-isolation --no-deps --upgrade --target build/no-diagnostics/site \
	  -C build-dir=build/no-diagnostics/build -C cmake.define.ABSTRACT_SOLVE_DIAGNOSTICS=OFF .
	$(PY) -m benchmarks.diagnostics_cost --without build/no-diagnostics/site

clean:
	rm -rf build $(VENV)

# The documentation site (docs/): HTML in build/docs/html, then the pages' examples run as
# doctests; warnings are errors. tests/python/test_docs.py builds it too.
.PHONY: docs
docs: install
	$(PY) -m sphinx -W --keep-going -q -b html -d build/docs/doctrees docs build/docs/html
	$(PY) -m sphinx -W --keep-going -q -b doctest -d build/docs/doctrees docs build/docs/doctest
