"""What the Python tests share: small models with closed-form answers (models), models with
seeded faults (faulty_models), independent references integrated with SciPy (references), strain
paths (paths), the reader of the console log (log) and the mixed-control driver in NumPy, an
oracle for the native one (python_driver)."""
