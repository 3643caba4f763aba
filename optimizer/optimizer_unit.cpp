// Optimisation module: options, techniques, line search, constraints (to come).
