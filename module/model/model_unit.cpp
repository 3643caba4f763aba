// Model set-up and data passes (to come).
