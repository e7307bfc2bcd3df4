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

.PHONY: all example test test-cpp test-python install deps clean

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

test: test-cpp test-python

EXAMPLES := examples/stress_state.py examples/linear_elastic.py examples/modified_cam_clay_undrained.py examples/triaxial_lab.py

example: install
	@for script in $(EXAMPLES); do echo "== $$script"; $(PY) $$script || exit 1; done

# Timings of the Python, NumPy and native paths (benchmarks/README.md); not part of `make test`.
.PHONY: benchmark
benchmark: install
	$(PY) benchmarks/run.py

clean:
	rm -rf build $(VENV)

# The documentation site (docs/): HTML in build/docs/html, then the pages' examples run as
# doctests; warnings are errors. tests/python/test_docs.py builds it too.
.PHONY: docs
docs: install
	$(PY) -m sphinx -W --keep-going -q -b html -d build/docs/doctrees docs build/docs/html
	$(PY) -m sphinx -W --keep-going -q -b doctest -d build/docs/doctrees docs build/docs/doctest
