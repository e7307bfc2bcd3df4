"""Workbench around abstract: reference models, element tests, derivative checks, plots."""
