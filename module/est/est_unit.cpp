// Estimation, inference and results (to come).
