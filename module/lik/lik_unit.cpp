// Logit-family likelihoods (to come).
