// A library that says which build of it was loaded, for the load-by-name tests.
extern "C" __attribute__((visibility("default"))) int BeamoraTestLibOrigin() {
  return BEAMORA_TESTLIB_ORIGIN;
}
