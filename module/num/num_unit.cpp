// Numerical library: BLAS wrappers, packed symmetric algebra, probability
// functions, the integrator and the random-number generators (to come).
