// The program takes no command-line arguments; everything happens in run().
#include "lib/run.h"

int main() { zelvio::run(); }
