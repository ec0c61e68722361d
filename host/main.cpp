#include "host/run_host.h"

int main(int argc, char** argv) { return kestro::host::run_host(argc, argv); }
