# `make example` and `make test` set everything up on a fresh machine: the Debian packages, a
# virtual environment in .venv with the package installed in editable mode, the builds. Later
# runs redo only what changed: a change in python/ needs no build at all (the editable install
# imports the packages from the source tree), a change in a C++ file recompiles that file.

VENV   := .venv
PY     := $(VENV)/bin/python
PIP    := $(PY) -m pip
CMAKE  := $(VENV)/bin/cmake
CTEST  := $(abspath $(VENV))/bin/ctest
APT_PACKAGES := g++ gfortran libeigen3-dev libgtest-dev
# The build tree of the extension modules (build-dir in pyproject.toml). The C++ tests are built
# there too, against the library that ships and against a sanitized build of it.
BUILD  := build/release
# Where the editable install put the extension modules; rebuilt ones are installed over them.
SITE    = $(shell $(PY) -c "import sysconfig; print(sysconfig.get_path('platlib'))")

# The requirements, read from pyproject.toml: the build system's (with the CMake and Ninja that
# scikit-build-core would otherwise fetch), those of the package with every optional extra that a
# user may want (for `make example`), and the developers' extras (for the tests and the docs).
DEV_EXTRAS := test docs lint
BUILD_TOOLS := cmake ninja
BUILD_REQUIRES := $(shell python3 -c "import tomllib; t = tomllib.load(open('pyproject.toml', 'rb')); \
  print(' '.join(repr(r) for r in t['build-system']['requires']))") $(BUILD_TOOLS)
REQUIRES := $(shell python3 -c "import tomllib; t = tomllib.load(open('pyproject.toml', 'rb'))['project']; \
  extras = [r for k, e in t['optional-dependencies'].items() if k not in '$(DEV_EXTRAS)'.split() for r in e]; \
  print(' '.join(sorted({repr(r) for r in t['dependencies'] + extras})))")
DEV_REQUIRES := $(shell python3 -c "import tomllib; t = tomllib.load(open('pyproject.toml', 'rb'))['project']; \
  print(' '.join(sorted({repr(r) for k in '$(DEV_EXTRAS)'.split() for r in t['optional-dependencies'][k]})))")
# Ninja schedules its own jobs: it must not try to join the jobserver of `make -j2` below.
NO_JOBSERVER := MAKEFLAGS=
# The lock, constraints.txt: the exact version of every package that the set-up installs (pip-compile's output;
# `make lock` refreshes it). pyproject.toml keeps the ranges that users get; every install here is
# constrained to the lock, so that a fresh clone builds and tests what the last refresh did.
# `make test-latest` runs the tests against the newest versions instead (LOCK empty), in a
# virtual environment and build tree of their own.
LOCK := constraints.txt
PIP_TOOLS := pip-tools==7.7.0
# pip without byte-compiling every installed module (Python compiles what it imports, once).
PIP_INSTALL = $(PIP) install --quiet --no-compile --disable-pip-version-check $(if $(LOCK),--constraint $(LOCK),--upgrade)

.PHONY: all example dev-install test test-cpp test-cpp-all test-asan test-python test-python-run test-python-asan install build deps clean docs lock test-latest format lint lint-imports

all: install

$(VENV)/.apt:
	@if ! dpkg -s $(APT_PACKAGES) >/dev/null 2>&1; then \
	  echo "Installing Debian packages: $(APT_PACKAGES)"; \
	  SUDO=$$( [ "$$(id -u)" = 0 ] || echo sudo ); \
	  $$SUDO apt-get update && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y $(APT_PACKAGES); \
	fi
	@mkdir -p $(VENV) && touch $@

$(VENV)/.build-deps: $(VENV)/.apt pyproject.toml $(LOCK)
	python3 -m venv $(VENV)
	$(PIP_INSTALL) $(BUILD_REQUIRES)
	touch $@

# Re-run when pyproject.toml or the lock changes (pip skips what is already satisfied).
$(VENV)/.deps: $(VENV)/.build-deps pyproject.toml $(LOCK)
	$(PIP_INSTALL) $(REQUIRES)
	touch $@

$(VENV)/.dev-deps: $(VENV)/.deps
	$(PIP_INSTALL) $(DEV_REQUIRES)
	touch $@

deps: $(VENV)/.dev-deps

# The editable install: configures and builds $(BUILD) (with the C++ tests configured, built on
# request), installs the extension modules and points Python at the packages in python/.
# --no-build-isolation keeps the build tree valid between runs.
$(VENV)/.editable: $(VENV)/.build-deps pyproject.toml CMakeLists.txt src/python/CMakeLists.txt
	$(NO_JOBSERVER) $(PIP_INSTALL) --no-build-isolation --no-deps -C build-dir=$(BUILD) -C cmake.define.ABSTRACT_BUILD_TESTS=ON --editable .
	touch $@

# Rebuilds what changed in the C++ sources (the extension modules, and the C++ tests with
# BUILD_TARGETS=cpp_tests) and installs the modules over those of the editable install.
BUILD_TARGETS :=
build: $(VENV)/.editable
	$(NO_JOBSERVER) $(CMAKE) --build $(BUILD) --target all $(BUILD_TARGETS)
	@$(CMAKE) --install $(BUILD) --prefix $(SITE) | grep -v "Up-to-date" || true

# On a fresh clone, pip fetches the dependencies while the C++ code compiles.
install:
	@$(MAKE) --no-print-directory -j2 $(VENV)/.deps build

# The same with the developers' extras (pytest, Sphinx, mypy, ...).
dev-install:
	@$(MAKE) --no-print-directory -j2 $(VENV)/.dev-deps build

test-cpp:
	@$(MAKE) --no-print-directory -j2 $(VENV)/.deps build BUILD_TARGETS=cpp_tests
	cd $(BUILD) && $(CTEST) --label-exclude sanitized --parallel 2 --output-on-failure

# The C++ tests again, against the core built with AddressSanitizer + UndefinedBehaviorSanitizer.
test-asan:
	@$(MAKE) --no-print-directory build BUILD_TARGETS=cpp_tests
	cd $(BUILD) && $(CTEST) --label-regex sanitized --output-on-failure

test-python: dev-install
	@$(MAKE) --no-print-directory test-python-run

# Everything: the modules first, then two jobs side by side, the C++ tests (built, then run against
# the library that ships and against its sanitized build) and the Python tests (the docs build
# among them), after the lint's second (TEST_LINT). pytest keeps one core busy; the compiler takes
# the other. The C++ job writes to $(BUILD)/cpp-tests.log and prints its summary, or the whole log
# when it fails, so that pytest's progress stays readable.
test: dev-install
	@$(MAKE) --no-print-directory -j2 $(TEST_LINT) test-cpp-all test-python-run

# The C++ tests of both builds (no rebuild of the modules: `test` has done it).
CPP_LOG := $(BUILD)/cpp-tests.log
test-cpp-all:
	@echo "C++ tests: built and run beside pytest (log in $(CPP_LOG))"
	@if ( $(NO_JOBSERVER) $(CMAKE) --build $(BUILD) --target cpp_tests --parallel 2 && \
	      cd $(BUILD) && $(CTEST) --parallel 2 --output-on-failure ) > $(CPP_LOG) 2>&1; then \
	  printf '\nC++ tests: '; grep -E "tests passed" $(CPP_LOG); \
	else cat $(CPP_LOG); echo "C++ tests failed (log in $(CPP_LOG))"; exit 1; fi

# Two pytest workers (pytest-xdist), each taking whole files, so that a file's shared fixtures (a
# Dask cluster, compiled models) are made once; beside the C++ job they keep both cores busy
# until the end. ABSTRACT_LOCK tells the tests which lock the environment was installed from.
PYTEST_WORKERS := 2
test-python-run:
	cd tests/python && ABSTRACT_LOCK=$(LOCK) ../../$(PY) -m pytest -c ../../pyproject.toml --rootdir ../.. -n $(PYTEST_WORKERS) --dist loadfile

# The Python tests of the bindings (tests/python/test_*.py; the workbench's under lab/ are left
# out) on extension modules built with the same sanitizers in build/asan-python, put first on the
# path. The interpreter is not instrumented, so the ASan runtime is preloaded, with libstdc++ so
# that its interception of C++ throws finds the real one; Python's own allocations are not
# leak-checked. Not part of `make test`: the instrumented build of the modules is the slow part.
ASAN_PYTHON_DIR := build/asan-python
$(ASAN_PYTHON_DIR)/build.ninja: $(VENV)/.build-deps
	$(CMAKE) -S . -B $(ASAN_PYTHON_DIR) -G Ninja -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV))/bin/ninja \
	  -DABSTRACT_BUILD_PYTHON=ON -DABSTRACT_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
	  -DPython_EXECUTABLE=$(abspath $(PY)) -Dpybind11_DIR=$$($(PY) -m pybind11 --cmakedir)

test-python-asan: dev-install $(ASAN_PYTHON_DIR)/build.ninja
	$(CMAKE) --build $(ASAN_PYTHON_DIR)
	cd tests/python && LD_PRELOAD="$$(g++ -print-file-name=libasan.so) $$(g++ -print-file-name=libstdc++.so)" \
	  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  PYTHONPATH=$(abspath $(ASAN_PYTHON_DIR))/src/python ../../$(PY) -m pytest -c ../../pyproject.toml --rootdir ../.. \
	  -q test_*.py

# Formatting and lint: ruff for Python (pyproject.toml's [tool.ruff]), clang-format for C++
# (.clang-format), and import-linter's contract of the packages' layers ([tool.importlinter]).
# `make format` rewrites the tree; `make lint` changes nothing and fails on any file that the
# formatters would change and on any finding. .pre-commit-config.yaml runs the same tools on the
# files of a commit (`.venv/bin/pre-commit install`). The files are git's, tracked or new but not
# ignored.
RUFF := $(VENV)/bin/ruff
CLANG_FORMAT := $(VENV)/bin/clang-format
# (clang-format without files would read standard input.)
CXX_SOURCES = $(or $(shell git ls-files --cached --others --exclude-standard '*.cpp' '*.hpp' '*.c' '*.h'), \
  $(error git ls-files found no C++ files: make $@ needs a git checkout))
# What `make test` checks of the lint: everything `make lint` checks (formatting, findings, layers).
TEST_LINT := lint

format: $(VENV)/.dev-deps
	$(RUFF) check --fix --quiet .
	$(RUFF) format --quiet .
	@echo "$(CLANG_FORMAT) -i ($(words $(CXX_SOURCES)) C++ files)"
	@$(CLANG_FORMAT) -i $(CXX_SOURCES)

lint: $(VENV)/.dev-deps lint-imports
	$(RUFF) check --quiet .
	$(RUFF) format --check --quiet .
	@echo "$(CLANG_FORMAT) --dry-run --Werror ($(words $(CXX_SOURCES)) C++ files)"
	@$(CLANG_FORMAT) --dry-run --Werror $(CXX_SOURCES)
	$(VENV)/bin/pre-commit validate-config .pre-commit-config.yaml

# The contract's summary line, or the whole report when it is broken. The packages are read from
# python/ (no build needed).
lint-imports: $(VENV)/.dev-deps
	@report=$$(PYTHONPATH=python $(VENV)/bin/lint-imports --no-cache --no-logo) || { echo "$$report"; exit 1; }; \
	  echo "Import contracts: $${report##*Contracts: }"

EXAMPLES := examples/stress_state.py examples/linear_elastic.py examples/modified_cam_clay_undrained.py examples/triaxial_lab.py examples/compiled_model.py \
            examples/thick_cylinder.py examples/plane_strain_block.py examples/kratos_triaxial.py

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

# An exported Modified Cam Clay through the C host of the UMAT against the native solve
# (benchmarks/export_umat.py); not part of `make test`.
.PHONY: benchmark-export
benchmark-export: install
	$(PY) -m benchmarks.export_umat

# Cost of the per-solve diagnostics: the same sources built without them, side by side
# (benchmarks/README.md); not part of `make test`.
.PHONY: benchmark-diagnostics
benchmark-diagnostics: install
	$(PIP) install --quiet --no-build-isolation --no-deps --upgrade --target build/no-diagnostics/site \
	  -C build-dir=build/no-diagnostics/build -C cmake.define.ABSTRACT_SOLVE_DIAGNOSTICS=OFF .
	$(PY) -m benchmarks.diagnostics_cost --without build/no-diagnostics/site

# The type stubs of the extension modules (stubs/*.pyi), written from the built modules by
# tools/generate_stubs.py (pybind11-stubgen) and installed beside them; run after a change of a
# binding's signature or docstring (tests/python/lab/test_lab_typing.py fails until then).
.PHONY: stubs
stubs: dev-install
	$(PY) tools/generate_stubs.py --output stubs
	@$(CMAKE) --install $(BUILD) --prefix $(SITE) | grep -v "Up-to-date" || true

clean:
	rm -rf build $(VENV) .venv-latest

# Refreshes the lock to the newest versions that pyproject.toml's ranges allow: every extra, the
# build system's requirements and the build tools (written to a file for pip-compile, which takes
# the build requirements of a pyproject.toml only when it is the one input). pip-compile runs from a virtual environment of
# its own, so that it adds nothing to .venv.
LOCK_TOOLS := build/lock-tools
lock:
	python3 -m venv $(LOCK_TOOLS)
	$(LOCK_TOOLS)/bin/python -m pip install --quiet --disable-pip-version-check $(PIP_TOOLS)
	printf '%s\n' $(BUILD_REQUIRES) > $(LOCK_TOOLS)/build-requires.in
	CUSTOM_COMPILE_COMMAND="make lock" $(LOCK_TOOLS)/bin/pip-compile --quiet --upgrade --all-extras --strip-extras \
	  --allow-unsafe --no-emit-index-url --no-emit-find-links --output-file $(LOCK) pyproject.toml $(LOCK_TOOLS)/build-requires.in

# The whole `make test` against the newest versions of every dependency (no lock), in .venv-latest
# and build/latest: drift is seen here before a refresh of the lock brings it in.
test-latest:
	@$(MAKE) --no-print-directory test VENV=.venv-latest BUILD=build/latest LOCK=

# The documentation site (docs/): HTML in build/docs/html, with the gallery of examples/ run on
# the way (docs/gallery, rebuilt for the scripts that changed) and every link between its pages
# checked, then the examples of the pages and docstrings run as doctests; warnings are errors.
# tests/python/test_docs.py builds it too.
docs: dev-install
	$(PY) -m sphinx -W --keep-going -q -b html -d build/docs/doctrees docs build/docs/html
	$(PY) -m sphinx -W --keep-going -q -b doctest -d build/docs/doctrees docs build/docs/doctest
