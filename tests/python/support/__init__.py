"""What the Python tests share: small models with closed-form answers (models), models with
seeded faults (faulty_models), independent references integrated with SciPy (references), strain
paths (paths) and the reader of the console log (log)."""
