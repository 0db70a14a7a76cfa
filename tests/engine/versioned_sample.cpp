// A library that carries only a version resource (versioned_sample.rc).
extern "C" int VersionedSample() {
    return 0;
}
