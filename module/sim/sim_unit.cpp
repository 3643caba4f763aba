// Simulation-based likelihoods (to come).
