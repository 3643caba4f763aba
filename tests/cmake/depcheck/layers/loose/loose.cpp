// Returns a constant and includes nothing, so it depends on neither layer.
int loose_value() { return 3; }
