"""Benchmarks of the library, run from the project root as modules: ``python -m benchmarks.run``."""
