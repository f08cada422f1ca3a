// A module for the module tests: one export, and the version record its build gives it.

extern "C" __attribute__((visibility("default"))) int KxProbeAnswer() {
    return 42;
}
