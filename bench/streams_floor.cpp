// The floor of a program that reads with >>: an empty program that sets up the
// C++ streams, as including <iostream> does, built like power.
#include <iostream>

int main() { return 0; }
