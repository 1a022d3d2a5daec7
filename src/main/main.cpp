// Process entry point.
#include "main/async_main.hpp"

int main() { return quillet::process_main(); }
