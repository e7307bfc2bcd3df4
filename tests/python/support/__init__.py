"""What the Python tests share: small models with closed-form answers (models), independent
references integrated with SciPy (references) and the reader of the console log (log)."""
