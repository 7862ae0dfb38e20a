// The anchor of the precompiled GoogleTest header the test programs share:
// a target needs one source for its header to be compiled.
int main() { return 0; }
