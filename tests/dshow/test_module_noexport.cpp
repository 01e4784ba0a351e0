// A loadable module that is not a filter module: it has no DllGetClassObject.
extern "C" int NotAFilterModule() {
  return 1;
}
