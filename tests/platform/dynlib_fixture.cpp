// A small shared object for the loader tests.
extern "C" int platform_fixture_answer();
extern "C" __attribute__((visibility("default"))) int platform_fixture_answer() {
  return 42;
}
